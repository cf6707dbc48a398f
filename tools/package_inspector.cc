#include "tools/package_inspector.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "package/extra_tool_lists.h"
#include "package/package_layout.h"
#include "package/package_reader.h"

using namespace package_layout;

namespace {

std::string field_text(const char* bytes, size_t width) {
  return std::string(bytes, strnlen(bytes, width));
}

bool read_at(FILE* file, int64_t position, char* buffer, size_t size) {
  if (position < 0 || std::fseek(file, position, SEEK_SET) != 0) return false;
  return std::fread(buffer, 1, size, file) == size;
}

// The reader appends the extra tool command to the process-wide list; take
// it back so that inspecting leaves no trace.
bool read_extra_tool(FILE* file, const std::string& package_path, int64_t trailer_end,
                     PackageLayout& layout, int32_t& section_size) {
  section_size = 0;
  int64_t position = trailer_end - static_cast<int64_t>(kExtraToolMarkerDistance);
  if (position <= 0) return true;
  if (!read_extra_tool_section(position, file, package_path, section_size)) return false;
  if (section_size == 0) return true;
  layout.has_extra_tool = true;
  layout.extra_tool_command = extra_tool_command_list().back();
  extra_tool_command_list().pop_back();
  return true;
}

bool read_command_section(FILE* file, int64_t command_position, PackageLayout& layout) {
  char section[kCommandSectionSize];
  if (!read_at(file, command_position, section, sizeof section)) return false;
  layout.command_template = field_text(section, kCommandFieldSize);
  layout.attachment_length =
      decode_attachment_length(reinterpret_cast<unsigned char*>(section + kCommandFieldSize));
  layout.attachment_offset = attachment_start(command_position, layout.attachment_length);
  return true;
}

int read_open_package(FILE* file, const std::string& package_path, PackageLayout& layout,
                      std::string& error) {
  if (std::fseek(file, 0, SEEK_END) != 0 || (layout.file_size = std::ftell(file)) < 0) {
    error = "cannot find the size of " + package_path;
    return -1;
  }
  if (!find_version_marker(layout.file_size - static_cast<int64_t>(kMarkerFieldSize), file,
                           layout.slack, package_path)) {
    error = "no valid trailer in " + package_path;
    return -1;
  }
  int64_t trailer_end = layout.file_size - static_cast<int64_t>(layout.slack);
  char version[kLayoutVersionFieldSize];
  if (!read_at(file, trailer_end - static_cast<int64_t>(kLayoutVersionFieldSize), version,
               sizeof version)) {
    error = "cannot read the layout version of " + package_path;
    return -1;
  }
  layout.layout_version = field_text(version, sizeof version);
  int32_t section_size = 0;
  if (!read_extra_tool(file, package_path, trailer_end, layout, section_size)) {
    error = "cannot read the extra-tool section of " + package_path;
    return -1;
  }
  int64_t command_position = command_field_position(trailer_end, section_size);
  if (!read_command_section(file, command_position, layout)) {
    error = "cannot read the command field and attachment length of " + package_path;
    return -1;
  }
  return 0;
}

std::string mode_text(unsigned mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

}  // namespace

int read_package_layout(const std::string& package_path, PackageLayout& layout,
                        std::string& error) {
  FILE* file = std::fopen(package_path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot open " + package_path + ": " + std::strerror(errno);
    return -1;
  }
  int result = read_open_package(file, package_path, layout, error);
  std::fclose(file);
  return result;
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
  size_t listed_tools = extra_tool_command_list().size();
  PackageInfo info;
  int result = read_package(package_path, scratch, info);
  extra_tool_command_list().resize(listed_tools);
  if (result != 0) {
    error = "cannot copy the attachment out of " + package_path;
  } else {
    result = list_archive_entries(info.archive_path, entries, error);
  }
  if (info.archive_written) unlink(info.archive_path.c_str());
  rmdir(scratch.c_str());
  return result == 0 ? 0 : -1;
}

void print_package_layout(const PackageLayout& layout, FILE* out) {
  std::fprintf(out, "File size:          %" PRId64 "\n", layout.file_size);
  std::fprintf(out, "Slack:              %" PRIu64 "\n", layout.slack);
  std::fprintf(out, "Layout version:     %s\n", layout.layout_version.c_str());
  std::fprintf(out, "Command template:   %s\n", layout.command_template.c_str());
  if (layout.has_extra_tool) {
    std::fprintf(out, "Extra tool command: %s\n", layout.extra_tool_command.c_str());
  } else {
    std::fputs("Extra tool command: (no extra-tool section)\n", out);
  }
  std::fprintf(out, "Attachment offset:  %" PRIu32 "\n", layout.attachment_offset);
  std::fprintf(out, "Attachment length:  %" PRIu32 "\n", layout.attachment_length);
}

void print_archive_entries(const std::vector<ArchiveEntry>& entries, FILE* out) {
  std::fprintf(out, "Entries:            %zu\n", entries.size());
  for (const auto& entry : entries) {
    std::fprintf(out, "  %s %12" PRIu64 "  %s  %s\n", mode_text(entry.mode).c_str(), entry.size,
                 entry.time.c_str(), entry.name.c_str());
  }
}
