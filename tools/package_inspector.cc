/*
 * Opens a package by path for each question asked of it: where its parts lie, whether its
 * attachment opens as an archive, and what launcher it starts with. The layout filled in by
 * read_package_layout is what open_attachment needs, so a caller reads the layout first and goes
 * on only if that succeeded. Failures of these two come back as text in the result, for the caller
 * to print.
 */
#include "tools/package_inspector.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "package/package_reader.h"
#include "tools/attachment_archive.h"
#include "tools/generator_messages.h"

LayoutRead read_package_layout(const std::string& package_path, PackageTrailer& layout,
                               FILE* messages) {
  LayoutRead outcome;
  int fd = open(package_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd == -1) {
    outcome.failure = "cannot open " + package_path + ": " + std::strerror(errno);
    return outcome;
  }
  PackageReadResult result = read_package_trailer(fd, package_path, layout, messages);
  close(fd);
  outcome.read = result == PackageReadResult::kRead;
  // A short command section gets its own words; every other result but kRead counts as having no
  // valid trailer.
  if (!outcome.read) {
    outcome.failure =
        result == PackageReadResult::kCommandSectionShort
            ? "cannot read the command field and attachment length of " + package_path
            : "no valid trailer in " + package_path;
  }
  return outcome;
}

OpenedAttachment open_attachment(const std::string& package_path, const PackageTrailer& layout) {
  OpenedAttachment opened;
  // The launcher's copy ends early at the end of the file, and fails.
  uint64_t end = uint64_t{layout.attachment_start} + layout.attachment_length;
  // With a start of 1000 and a length of 500 the end is 1500, so a file of 1400 bytes is refused
  // here, before the archive is opened.
  if (end > static_cast<uint64_t>(layout.file_size)) {
    opened.failure =
        "the package ends inside its attachment, which the launcher cannot copy out whole: " +
        package_path;
    return opened;
  }
  opened.zip = open_archive_in_file(package_path, layout.attachment_start,
                                    layout.attachment_length);
  // On success the caller owns the handle and has to close it with unzClose.
  if (opened.zip == nullptr) {
    opened.failure = "the attachment is not a ZIP archive that opens: " + package_path;
  }
  return opened;
}

LauncherImage read_package_launcher(const std::string& package_path) {
  int fd = open(package_path.c_str(), O_RDONLY | O_CLOEXEC);
  LauncherImage image = read_launcher_image(fd);  // not ELF when it cannot be read
  if (fd >= 0) close(fd);
  return image;
}
