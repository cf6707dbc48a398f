// Reads a package's trailer, launcher and attachment by the launcher's own
// rules, for --verify.
#pragma once

#include <minizip/unzip.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "package/launcher_architecture.h"
#include "package/package_reader.h"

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

// The launcher image at the start of the package, read from its ELF header.
LauncherImage read_package_launcher(const std::string& package_path);
