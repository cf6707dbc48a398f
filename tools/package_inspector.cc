#include "tools/package_inspector.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "package/package_reader.h"
#include "tools/attachment_archive.h"
#include "tools/generator_messages.h"

namespace {

std::string mode_text(unsigned mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

}  // namespace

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
  if (end > static_cast<uint64_t>(layout.file_size)) {
    opened.failure =
        "the package ends inside its attachment, which the launcher cannot copy out whole: " +
        package_path;
    return opened;
  }
  opened.zip = open_archive_in_file(package_path, layout.attachment_start,
                                    layout.attachment_length);
  if (opened.zip == nullptr) {
    opened.failure = "the attachment is not a ZIP archive that opens: " + package_path;
  }
  return opened;
}

bool list_attachment_entries(const std::string& package_path, const PackageTrailer& layout,
                             std::vector<ArchiveEntry>& entries, FILE* messages) {
  OpenedAttachment opened = open_attachment(package_path, layout);
  if (opened.zip == nullptr) return report_failure(messages, opened.failure);
  bool listed = list_open_archive(opened.zip, "the attachment of " + package_path, entries,
                                  messages);
  unzClose(opened.zip);
  return listed;
}

void print_package_layout(const PackageTrailer& layout, FILE* out) {
  std::fprintf(out, "File size:          %" PRId64 "\n", layout.file_size);
  std::fprintf(out, "Slack:              %" PRIu64 "\n", layout.slack);
  std::fprintf(out, "Layout version:     %s\n", layout.layout_version.c_str());
  std::fprintf(out, "Command template:   %s\n", layout.command_template.c_str());
  if (layout.has_extra_tool) {
    std::fprintf(out, "Extra tool command: %s\n", layout.extra_tool_command.c_str());
  } else {
    std::fputs("Extra tool command: (no extra-tool section)\n", out);
  }
  std::fprintf(out, "Attachment offset:  %" PRIu32 "\n", layout.attachment_start);
  std::fprintf(out, "Attachment length:  %" PRIu32 "\n", layout.attachment_length);
}

LauncherImage read_package_launcher(const std::string& package_path) {
  int fd = open(package_path.c_str(), O_RDONLY | O_CLOEXEC);
  LauncherImage image = read_launcher_image(fd);  // not ELF when it cannot be read
  if (fd >= 0) close(fd);
  return image;
}

void print_launcher_architecture(const std::string& package_path, FILE* out) {
  LauncherImage image = read_package_launcher(package_path);
  if (image.architecture != nullptr) {
    std::fprintf(out, "Architecture:       %s\n", image.architecture->name);
  } else {
    std::fprintf(out, "Architecture:       none (the launcher is %s)\n", image.description.c_str());
  }
}

void print_archive_entries(const std::vector<ArchiveEntry>& entries, FILE* out) {
  std::fprintf(out, "Entries:            %zu\n", entries.size());
  for (const auto& entry : entries) {
    std::fprintf(out, "  %s %12" PRIu64 "  %s  %s\n", mode_text(entry.mode).c_str(), entry.size,
                 entry.time.c_str(), entry.name.c_str());
  }
}
