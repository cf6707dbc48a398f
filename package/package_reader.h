// Reads the launcher's own executable as a package: finds and checks the
// trailer, reads the stored commands and copies the attachment out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct PackageInfo {
  bool archive_written = false;
  std::string archive_path;
  std::string command_template;
};

// Returns 0 when archive.zip in staging_dir holds the whole attachment;
// -2, -3, -4 or -5 on failure (after a message on stderr, except -5).
int read_package(const std::string& package_path, const std::string& staging_dir,
                 PackageInfo& info);

// Backward scan from start for the version marker; on success slack holds the
// count of bytes behind the layout version. Prints its message when false.
bool find_version_marker(int64_t start, FILE* file, uint64_t& slack,
                         const std::string& package_path);

// Reads the extra-tool section at position if one is there, appending its
// command to the extra tool command list. False only after a read failure.
bool read_extra_tool_section(int64_t position, FILE* file, const std::string& package_path,
                             int32_t& section_size);

// Reverses a NUL-terminated text in place.
void reverse_marker_text(char* text);
