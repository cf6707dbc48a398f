// Reads the launcher's own executable as a package: opens it and reads its
// trailer, which says where the attachment lies.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Outcomes of reading a package; the launcher ends with 252 on any but kRead.
enum class PackageReadResult {
  kRead,
  kPackageUnreadable,    // open, size, seek, trailer or layout version
  kCommandSectionShort,  // command field or attachment length cut short
  // Copying the attachment out to archive.zip, which the run does next:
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
