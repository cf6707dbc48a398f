// Reads a package by the launcher's own rules and describes its layout.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "package/launcher_architecture.h"
#include "package/package_reader.h"
#include "tools/archive_listing.h"

// How reading a package's layout went: read, or why not, in words that the
// generator prints as its failure and --verify reports as a problem.
struct LayoutRead {
  bool read = false;
  std::string failure;
};

// Reads the trailer as the launcher does; the launcher's own lines go to
// messages.
LayoutRead read_package_layout(const std::string& package_path, PackageTrailer& layout,
                               FILE* messages);

// The attachment opened, or why not, in words as above.
struct OpenedAttachment {
  unzFile zip = nullptr;
  std::string failure;
};

// Opens the attachment that layout describes in place, as the bytes the
// launcher copies out; no archive when they are not all there or do not
// open as a ZIP archive. Nothing is written.
OpenedAttachment open_attachment(const std::string& package_path, const PackageTrailer& layout);

// Lists the entries of the attachment that layout describes. False after
// the failure's line in messages.
bool list_attachment_entries(const std::string& package_path, const PackageTrailer& layout,
                             std::vector<ArchiveEntry>& entries, FILE* messages);

void print_package_layout(const PackageTrailer& layout, FILE* out);
// "Architecture:" and the one the package's launcher is for, as its ELF
// header says, or why it names none.
void print_launcher_architecture(const std::string& package_path, FILE* out);
// The launcher image at the start of the package, read from its ELF header.
LauncherImage read_package_launcher(const std::string& package_path);
void print_archive_entries(const std::vector<ArchiveEntry>& entries, FILE* out);
