#include "tools/package_inspector.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "package/package_reader.h"

namespace {

std::string mode_text(unsigned mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

}  // namespace

int read_package_layout(const std::string& package_path, PackageTrailer& layout,
                        std::string& error) {
  int fd = open(package_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd == -1) {
    error = "cannot open " + package_path + ": " + std::strerror(errno);
    return -1;
  }
  PackageReadResult result = read_package_trailer(fd, package_path, layout);
  close(fd);
  if (result == PackageReadResult::kRead) return 0;
  error = result == PackageReadResult::kCommandSectionShort
              ? "cannot read the command field and attachment length of " + package_path
              : "no valid trailer in " + package_path;
  return -1;
}

int list_attachment_entries(const std::string& package_path, std::vector<ArchiveEntry>& entries,
                            std::string& error) {
  const char* temp_root = std::getenv("TMPDIR");
  std::string scratch = std::string(temp_root && *temp_root ? temp_root : "/tmp") +
                        "/vevo_daver_adu_XXXXXX";
  if (mkdtemp(&scratch[0]) == nullptr) {
    error = "cannot create a scratch directory: " + std::string(std::strerror(errno));
    return -1;
  }
  PackageInfo info;
  int result = read_package(package_path, scratch, info) == PackageReadResult::kRead ? 0 : -1;
  if (result != 0) {
    error = "cannot copy the attachment out of " + package_path;
  } else {
    result = list_archive_entries(info.archive_path, entries, error);
  }
  if (info.archive_written) unlink(info.archive_path.c_str());
  rmdir(scratch.c_str());
  return result == 0 ? 0 : -1;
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

void print_archive_entries(const std::vector<ArchiveEntry>& entries, FILE* out) {
  std::fprintf(out, "Entries:            %zu\n", entries.size());
  for (const auto& entry : entries) {
    std::fprintf(out, "  %s %12" PRIu64 "  %s  %s\n", mode_text(entry.mode).c_str(), entry.size,
                 entry.time.c_str(), entry.name.c_str());
  }
}
