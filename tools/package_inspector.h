// Reads a package by the launcher's own rules and describes its layout.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/archive_listing.h"

struct PackageLayout {
  int64_t file_size = 0;
  uint64_t slack = 0;              // bytes behind the layout version
  std::string layout_version;
  std::string command_template;
  bool has_extra_tool = false;
  std::string extra_tool_command;
  uint32_t attachment_offset = 0;  // where the launcher starts its copy
  uint32_t attachment_length = 0;
};

// Finds the trailer as the launcher does. Returns 0, or -1 with error filled
// in (the launcher's own message has then gone to stderr as well).
int read_package_layout(const std::string& package_path, PackageLayout& layout,
                        std::string& error);

// Copies the attachment out exactly as the launcher does, into a scratch
// directory, and lists its entries. Returns 0, or -1 with error filled in.
int list_attachment_entries(const std::string& package_path, std::vector<ArchiveEntry>& entries,
                            std::string& error);

void print_package_layout(const PackageLayout& layout, FILE* out);
void print_archive_entries(const std::vector<ArchiveEntry>& entries, FILE* out);
