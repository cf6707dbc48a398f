// Reads the launcher's own executable as a package: first the trailer, then
// the attachment, copied out as archive.zip.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Outcomes of reading a package; the launcher ends with 252 on any but kRead.
enum class PackageReadResult {
  kRead,
  kPackageUnreadable,    // open, size, seek, trailer or layout version
  kCommandSectionShort,  // command field or attachment length cut short
  kArchiveNotWritten,    // archive.zip could not be created or written
  kAttachmentShort,      // the package ended inside the attachment; no message
};

// Everything the trailer holds, and where it lies in the file.
struct PackageTrailer {
  int64_t file_size = 0;
  uint64_t slack = 0;  // bytes behind the layout version
  std::string layout_version;
  std::string command_template;
  bool has_extra_tool = false;
  std::string extra_tool_command;
  uint32_t attachment_start = 0;
  uint32_t attachment_length = 0;
};

// The attachment copied out: archive.zip in the staging directory.
struct CopiedArchive {
  std::string path;
  bool written = false;  // the file exists, and is the run's to remove
};

// Every step below puts its message lines into messages (the launcher
// passes stderr).

// Opens the package at open_path for reading; package_path names it in the
// message. False after "-E- Failed to Extract file".
bool open_package(const char* open_path, const std::string& package_path, int& package_fd,
                  FILE* messages);

// Finds and checks the trailer of the open package. package_path names it
// in messages.
PackageReadResult read_package_trailer(int package_fd, const std::string& package_path,
                                       PackageTrailer& trailer, FILE* messages);

// The copy of the attachment to staging_dir/archive.zip in three steps, so
// that a caller can copy on a thread of its own while it reads the
// attachment in the package: creating archive.zip (the descriptor is open
// for reading and writing, and the caller's to close; archive.written turns
// true as soon as the file exists), copying without a word (the count
// copied, -1 after a failed write, one the file system reports at a close
// included), and reporting how the copy went.
PackageReadResult create_archive_out(int package_fd, const std::string& staging_dir,
                                     CopiedArchive& archive, int& archive_fd, FILE* messages);
int64_t copy_attachment_bytes(int package_fd, const PackageTrailer& trailer, int archive_fd);
PackageReadResult report_attachment_copy(const PackageTrailer& trailer,
                                         const CopiedArchive& archive, int64_t copied,
                                         FILE* messages);
