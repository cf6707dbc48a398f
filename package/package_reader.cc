#include "package/package_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/file_io.h"
#include "package/launcher_architecture.h"
#include "package/package_layout.h"

using namespace package_layout;

namespace {

// The backward scan reads this much at a time. Consecutive blocks overlap by
// one window less a byte, so every window lies whole in one block.
constexpr size_t kScanBlockSize = 64 * 1024;
constexpr int64_t kWindowsPerBlock = kScanBlockSize - kMarkerFieldSize + 1;

// The constants stay reversed in the image; each caller restores its own copy.
std::string restored_marker(const char* reversed) {
  std::string text = reversed;
  std::reverse(text.begin(), text.end());
  return text;
}

// The text of a NUL-padded field, up to its first NUL.
std::string field_text(const char* bytes, size_t width) {
  return std::string(bytes, strnlen(bytes, width));
}

enum class FieldRead { kRead, kBeforeFileStart, kShort };

// Reads the whole field at position. Positioned reads leave the
// descriptor's offset alone, so the reader's steps need no order between
// them.
FieldRead read_field(int fd, int64_t position, void* buffer, size_t size) {
  if (position < 0) return FieldRead::kBeforeFileStart;
  ssize_t count = read_at(fd, buffer, size, position);
  return count == static_cast<ssize_t>(size) ? FieldRead::kRead : FieldRead::kShort;
}

// Reads the 32 bytes at position as a NUL-terminated text, printing the
// caller's message for whichever step fails.
bool read_marker_window(int fd, int64_t position, char (&window)[kMarkerFieldSize + 1],
                        const char* path, const char* seek_message, const char* read_message,
                        FILE* messages) {
  switch (read_field(fd, position, window, kMarkerFieldSize)) {
    case FieldRead::kRead:
      window[kMarkerFieldSize] = '\0';
      return true;
    case FieldRead::kBeforeFileStart:
      std::fprintf(messages, seek_message, path);
      return false;
    case FieldRead::kShort:
      break;
  }
  std::fprintf(messages, read_message, path);
  return false;
}

bool find_file_size(int fd, const char* path, int64_t& size, FILE* messages) {
  off_t end = lseek(fd, 0, SEEK_END);
  if (end == -1) {
    std::fprintf(messages, "-E- Failed to seek file end, file :'%s'\n", path);
    return false;
  }
  size = end;
  return true;
}

// The layout version at position, right behind the marker window.
bool accept_layout_version(int fd, int64_t position, const char* path,
                           std::string& layout_version, FILE* messages) {
  char version[kLayoutVersionFieldSize + 1];
  if (read_field(fd, position, version, kLayoutVersionFieldSize) != FieldRead::kRead) {
    std::fprintf(messages, "-E- Failed to read current version: '%s'\n", path);
    return false;
  }
  version[kLayoutVersionFieldSize] = '\0';
  if (std::memcmp(version, kLayoutVersion, sizeof kLayoutVersion) != 0) {
    std::fprintf(messages,
                 "-E- Extractor layout version : '%s' differs than expected '%s', make sure "
                 "generator and lodrin versions are matched\n",
                 version, kLayoutVersion);
    return false;
  }
  layout_version = field_text(version, kLayoutVersionFieldSize);
  return true;
}

// A window holds the marker when, read as a NUL-terminated text, it is the
// marker: its bytes, then a NUL. The NUL is tested first, as it rules out
// most windows at once.
bool window_holds_marker(const char* window, const std::string& marker) {
  return window[marker.size()] == '\0' &&
         std::memcmp(window, marker.data(), marker.size()) == 0;
}

// The last of the first window_count windows of block that holds the marker.
bool find_last_marker_window(const char* block, size_t window_count, const std::string& marker,
                             size_t& index) {
  size_t end = window_count;
  while (end > 0) {
    const void* candidate = memrchr(block, marker[0], end);
    if (candidate == nullptr) return false;
    index = static_cast<size_t>(static_cast<const char*>(candidate) - block);
    if (window_holds_marker(block + index, marker)) return true;
    end = index;
  }
  return false;
}

// The first match decides, even when its layout version is refused. The
// slack is the count of windows passed over, less the layout version.
bool accept_marker_at(int fd, int64_t position, int64_t start, const char* path,
                      PackageTrailer& trailer, FILE* messages) {
  if (!accept_layout_version(fd, position + kMarkerFieldSize, path, trailer.layout_version,
                             messages)) {
    return false;
  }
  trailer.slack = static_cast<uint64_t>(start - position) - kLayoutVersionFieldSize;
  return true;
}

// A file that goes on past the launcher's image but holds no trailer was
// most likely cut short; the message above alone would send its user after
// the generator's version.
void hint_at_incomplete_package(int fd, int64_t file_size, FILE* messages) {
  int64_t image_size = launcher_image_size(fd);
  if (image_size < 0 || file_size <= image_size) return;
  std::fprintf(messages,
               "-I- The file holds %lld bytes after the launcher but no package trailer: it looks "
               "incomplete (an interrupted download or copy?)\n",
               static_cast<long long>(file_size - image_size));
}

// Backward scan for the version marker, from the window at start down to
// the one at position 1 (position 0 is never examined), a block at a time.
// On success the trailer's slack and layout version are set.
bool find_version_marker(int fd, int64_t start, const char* path, PackageTrailer& trailer,
                         FILE* messages) {
  if (start < 0) {  // the file is shorter than one window
    std::fprintf(messages, "-E- Failed to seek version Pattern offset, file : '%s'\n", path);
    return false;
  }
  const std::string marker = restored_marker(kVersionMarkerReversed);
  char block[kScanBlockSize];
  for (int64_t last = start; last >= 1;) {
    const int64_t first = std::max<int64_t>(1, last - kWindowsPerBlock + 1);
    const size_t window_count = static_cast<size_t>(last - first + 1);
    if (read_field(fd, first, block, window_count - 1 + kMarkerFieldSize) != FieldRead::kRead) {
      std::fprintf(messages, "-E- Failed to read version pattern : '%s'\n", path);
      return false;
    }
    size_t index = 0;
    if (find_last_marker_window(block, window_count, marker, index)) {
      return accept_marker_at(fd, first + static_cast<int64_t>(index), start, path, trailer,
                              messages);
    }
    last = first - 1;
  }
  std::fprintf(messages,
               "-E- Failed to find version pattern, vevo_daver_adu is older than expected : "
               "'%s', make sure to have the latest KEZ\n",
               kLayoutVersion);
  hint_at_incomplete_package(fd, start + static_cast<int64_t>(kMarkerFieldSize), messages);
  return false;
}

// Reads the extra-tool section at position if one is there. False only
// after a read failure.
bool read_extra_tool_section(int fd, int64_t position, const char* path,
                             PackageTrailer& trailer, FILE* messages) {
  if (position <= 0) return true;
  char window[kMarkerFieldSize + 1];
  if (!read_marker_window(fd, position, window, path,
                          "-E- Failed to seek extra tool Pattern offset, file : '%s'\n",
                          "-E- Failed to read extra tool Pattern : '%s'\n", messages)) {
    return false;
  }
  if (restored_marker(kExtraToolMarkerReversed) != window) return true;
  char command[kExtraToolCommandFieldSize];
  if (read_field(fd, position + kMarkerFieldSize, command, kExtraToolCommandFieldSize) !=
      FieldRead::kRead) {
    std::fprintf(messages, "-E- Failed to read extra tool cmd : '%s'\n", path);
    return false;
  }
  trailer.has_extra_tool = true;
  trailer.extra_tool_command = field_text(command, kExtraToolCommandFieldSize);
  return true;
}

// The command field and the attachment length at command_position.
PackageReadResult read_command_section(int fd, int64_t command_position, const char* path,
                                       PackageTrailer& trailer, FILE* messages) {
  char command[kCommandFieldSize];
  FieldRead command_read = read_field(fd, command_position, command, kCommandFieldSize);
  if (command_read == FieldRead::kBeforeFileStart) {
    std::fprintf(messages, "-E- Failed to seek Exec cmd offset, file : '%s'\n", path);
    return PackageReadResult::kPackageUnreadable;
  }
  if (command_read == FieldRead::kShort) {
    std::fprintf(messages, "-E- Failed to read command section, file : '%s'\n", path);
    return PackageReadResult::kCommandSectionShort;
  }
  trailer.command_template = field_text(command, kCommandFieldSize);
  unsigned char length_bytes[kAttachmentLengthSize];
  if (read_field(fd, command_position + kCommandFieldSize, length_bytes, sizeof length_bytes) !=
      FieldRead::kRead) {
    std::fprintf(messages, "-E- Failed to read offset, file : '%s'\n", path);
    return PackageReadResult::kCommandSectionShort;
  }
  trailer.attachment_length = decode_attachment_length(length_bytes);
  trailer.attachment_start = attachment_start(command_position, trailer.attachment_length);
  return PackageReadResult::kRead;
}

}  // namespace

bool open_package(const char* open_path, const std::string& package_path, int& package_fd,
                  FILE* messages) {
  package_fd = open(open_path, O_RDONLY | O_CLOEXEC);
  if (package_fd != -1) return true;
  std::fprintf(messages, "-E- Failed to Extract file %s, %s\n", package_path.c_str(),
               std::strerror(errno));
  return false;
}

PackageReadResult read_package_trailer(int package_fd, const std::string& package_path,
                                       PackageTrailer& trailer, FILE* messages) {
  const char* path = package_path.c_str();
  if (!find_file_size(package_fd, path, trailer.file_size, messages) ||
      !find_version_marker(package_fd, trailer.file_size - static_cast<int64_t>(kMarkerFieldSize),
                           path, trailer, messages)) {
    return PackageReadResult::kPackageUnreadable;
  }
  int64_t trailer_end = trailer.file_size - static_cast<int64_t>(trailer.slack);
  int64_t extra_tool_position = trailer_end - static_cast<int64_t>(kExtraToolMarkerDistance);
  if (!read_extra_tool_section(package_fd, extra_tool_position, path, trailer, messages)) {
    return PackageReadResult::kPackageUnreadable;
  }
  int32_t section_size = trailer.has_extra_tool ? static_cast<int32_t>(kExtraToolSectionSize) : 0;
  return read_command_section(package_fd, command_field_position(trailer_end, section_size),
                              path, trailer, messages);
}
