// Reads a package by the launcher's own rules and describes its layout.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "package/launcher_architecture.h"
#include "package/package_reader.h"
#include "tools/archive_listing.h"

// Reads the trailer as the launcher does. Returns 0, or -1 with error
// filled in (the launcher's own message has then gone to stderr as well).
int read_package_layout(const std::string& package_path, PackageTrailer& layout,
                        std::string& error);

// Opens the attachment that layout describes in place, as the bytes the
// launcher copies out; null, with error filled in, when they are not all
// there or do not open as a ZIP archive. Nothing is written.
unzFile open_attachment(const std::string& package_path, const PackageTrailer& layout,
                        std::string& error);

// Lists the entries of the attachment that layout describes. Returns 0, or
// -1 with error filled in.
int list_attachment_entries(const std::string& package_path, const PackageTrailer& layout,
                            std::vector<ArchiveEntry>& entries, std::string& error);

void print_package_layout(const PackageTrailer& layout, FILE* out);
// "Architecture:" and the one the package's launcher is for, as its ELF
// header says, or why it names none.
void print_launcher_architecture(const std::string& package_path, FILE* out);
// The launcher image at the start of the package, read from its ELF header.
LauncherImage read_package_launcher(const std::string& package_path);
void print_archive_entries(const std::vector<ArchiveEntry>& entries, FILE* out);
