// Reads the launcher's own executable as a package: first the trailer, then
// the attachment, copied out as archive.zip.
#pragma once

#include <cstdint>
#include <string>

// Outcomes of reading a package; the numbers are the launcher's documented codes.
enum class PackageReadResult {
  kRead = 0,
  kPackageUnreadable = -2,    // open, size, seek, trailer or layout version
  kCommandSectionShort = -3,  // command field or attachment length cut short
  kArchiveNotWritten = -4,    // archive.zip could not be created or written
  kAttachmentShort = -5,      // the package ended inside the attachment; no message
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

// What a run needs from its package.
struct PackageInfo {
  bool archive_written = false;
  std::string archive_path;
  std::string command_template;
  bool has_extra_tool = false;
  std::string extra_tool_command;
};

// Opens the package at open_path for reading; package_path names it in the
// message. False after "-E- Failed to Extract file" on stderr.
bool open_package(const char* open_path, const std::string& package_path, int& package_fd);

// Finds and checks the trailer of the open package. package_path names it
// in messages, which go to stderr.
PackageReadResult read_package_trailer(int package_fd, const std::string& package_path,
                                       PackageTrailer& trailer);

// Copies the attachment the trailer describes to staging_dir/archive.zip.
// archive_written turns true as soon as the file exists.
PackageReadResult copy_attachment_out(int package_fd, const PackageTrailer& trailer,
                                      const std::string& staging_dir, PackageInfo& info);

// The copy in three steps, for a caller that copies on a thread of its own
// while it reads the attachment in the package: creating archive.zip (its
// message on failure; the descriptor is open for reading and writing, and
// the caller's to close), copying without a word (the count copied, -1
// after a failed write, one the file system reports at a close included),
// and reporting how the copy went, as copy_attachment_out does.
PackageReadResult create_archive_out(int package_fd, const std::string& staging_dir,
                                     PackageInfo& info, int& archive_fd);
int64_t copy_attachment_bytes(int package_fd, const PackageTrailer& trailer, int archive_fd);
PackageReadResult report_attachment_copy(const PackageTrailer& trailer, const PackageInfo& info,
                                         int64_t copied);

// The commands the trailer holds, into the run's record.
void take_package_commands(const PackageTrailer& trailer, PackageInfo& info);

// Both steps, on the open package.
PackageReadResult read_package(int package_fd, const std::string& package_path,
                               const std::string& staging_dir, PackageInfo& info);

// Both steps, on the package at package_path, opened and closed here.
PackageReadResult read_package(const std::string& package_path, const std::string& staging_dir,
                               PackageInfo& info);
