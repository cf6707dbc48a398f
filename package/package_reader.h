// Reads the launcher's own executable as a package: first the trailer, then
// the attachment, copied out as archive.zip.
#pragma once

#include <cstdint>
#include <cstdio>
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

// Finds and checks the trailer of the open package. package_path names it
// in messages, which go to stderr.
PackageReadResult read_package_trailer(FILE* package, const std::string& package_path,
                                       PackageTrailer& trailer);

// Copies the attachment the trailer describes to staging_dir/archive.zip.
// archive_written turns true as soon as the file exists.
PackageReadResult copy_attachment_out(FILE* package, const std::string& package_path,
                                      const PackageTrailer& trailer,
                                      const std::string& staging_dir, PackageInfo& info);

// Both steps, on the package at package_path.
PackageReadResult read_package(const std::string& package_path, const std::string& staging_dir,
                               PackageInfo& info);
