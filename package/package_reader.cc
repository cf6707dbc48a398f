#include "package/package_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "package/extra_tool_lists.h"
#include "package/package_layout.h"

using namespace package_layout;

namespace {

constexpr int kPackageUnreadable = -2;
constexpr int kCommandSectionShort = -3;
constexpr int kArchiveNotWritten = -4;
constexpr int kAttachmentShort = -5;

// Used only where the kernel does not copy; large enough to keep the
// syscalls few.
constexpr size_t kCopyBufferSize = 64 * 1024;
constexpr char kArchiveFileName[] = "/archive.zip";

// The constants stay reversed; each caller restores its own copy.
void restore_marker(const char* reversed, char (&text)[kMarkerFieldSize]) {
  std::strncpy(text, reversed, sizeof text - 1);
  text[sizeof text - 1] = '\0';
  reverse_marker_text(text);
}

bool read_exactly(FILE* file, void* buffer, size_t size) {
  return std::fread(buffer, 1, size, file) == size;
}

// Reads the 32 bytes at position as a NUL-terminated text, printing the
// caller's message for whichever step fails.
bool read_marker_window(FILE* file, int64_t position, char (&window)[kMarkerFieldSize + 1],
                        const char* path, const char* seek_message, const char* read_message) {
  if (std::fseek(file, position, SEEK_SET) != 0) {
    std::fprintf(stderr, seek_message, path);
    return false;
  }
  if (!read_exactly(file, window, kMarkerFieldSize)) {
    std::fprintf(stderr, read_message, path);
    return false;
  }
  window[kMarkerFieldSize] = '\0';
  return true;
}

// The layout version stands right behind the marker window just read.
bool accept_layout_version(FILE* file, const std::string& package_path) {
  char version[kLayoutVersionFieldSize + 1];
  if (!read_exactly(file, version, kLayoutVersionFieldSize)) {
    std::fprintf(stderr, "-E- Failed to read current version: '%s'\n", package_path.c_str());
    return false;
  }
  version[kLayoutVersionFieldSize] = '\0';
  if (std::memcmp(version, kLayoutVersion, sizeof kLayoutVersion) != 0) {
    std::fprintf(stderr,
                 "-E- Extractor layout version : '%s' differs than expected '%s', make sure "
                 "generator and lodrin versions are matched\n",
                 version, kLayoutVersion);
    return false;
  }
  return true;
}

// Never follows a link: in a shared staging directory anyone could plant
// one, and a launcher run by root would truncate whatever it points at.
int create_archive_file(const std::string& archive_path) {
  return open(archive_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Copies up to length bytes from position start of the package. Returns the
// count copied, or -1 after a failed write. The kernel copies while it can;
// whatever it leaves (no support across these file systems, a failed write,
// the package's end) goes through the plain loop, whose outcome counts.
int64_t copy_attachment(int package_fd, uint32_t start, int archive_fd, uint32_t length) {
  uint64_t copied = 0;
  while (copied < length) {
    loff_t from = static_cast<loff_t>(start + copied);
    ssize_t n = copy_file_range(package_fd, &from, archive_fd, nullptr, length - copied, 0);
    if (n <= 0) break;
    copied += static_cast<uint64_t>(n);
  }
  char buffer[kCopyBufferSize];
  while (copied < length) {
    size_t wanted = length - copied < sizeof buffer ? length - copied : sizeof buffer;
    ssize_t n = pread(package_fd, buffer, wanted, static_cast<off_t>(start + copied));
    if (n <= 0) break;
    if (!write_all(archive_fd, buffer, static_cast<size_t>(n))) return -1;
    copied += static_cast<uint64_t>(n);
  }
  return static_cast<int64_t>(copied);
}

// Everything after opening the package; the caller closes it.
int read_open_package(FILE* package, const std::string& package_path,
                      const std::string& staging_dir, PackageInfo& info) {
  const char* path = package_path.c_str();
  if (std::fseek(package, 0, SEEK_END) != 0) {
    std::fprintf(stderr, "-E- Failed to seek file end, file :'%s'\n", path);
    return kPackageUnreadable;
  }
  int64_t file_size = std::ftell(package);
  if (file_size == -1) {
    std::fprintf(stderr, "-E- Failed to get file size, file : '%s'\n", path);
    return kPackageUnreadable;
  }

  uint64_t slack = 0;
  if (!find_version_marker(file_size - static_cast<int64_t>(kMarkerFieldSize), package, slack,
                           package_path)) {
    return kPackageUnreadable;
  }
  int64_t trailer_end = file_size - static_cast<int64_t>(slack);
  int64_t extra_tool_position = trailer_end - static_cast<int64_t>(kExtraToolMarkerDistance);
  int32_t section_size = 0;
  if (extra_tool_position > 0 &&
      !read_extra_tool_section(extra_tool_position, package, package_path, section_size)) {
    return kPackageUnreadable;
  }

  int64_t command_position = command_field_position(trailer_end, section_size);
  if (std::fseek(package, command_position, SEEK_SET) != 0) {
    std::fprintf(stderr, "-E- Failed to seek Exec cmd offset, file : '%s'\n", path);
    return kPackageUnreadable;
  }
  char command[kCommandFieldSize + 1];
  if (!read_exactly(package, command, kCommandFieldSize)) {
    std::fprintf(stderr, "-E- Failed to read command section, file : '%s'\n", path);
    return kCommandSectionShort;
  }
  command[kCommandFieldSize] = '\0';
  info.command_template = command;

  unsigned char length_bytes[kAttachmentLengthSize];
  if (!read_exactly(package, length_bytes, sizeof length_bytes)) {
    std::fprintf(stderr, "-E- Failed to read offset, file : '%s'\n", path);
    return kCommandSectionShort;
  }
  uint32_t length = decode_attachment_length(length_bytes);
  uint32_t start = attachment_start(command_position, length);
  if (std::fseek(package, static_cast<long>(start), SEEK_SET) != 0) {
    std::fprintf(stderr, "-E- Failed to seek start offset, file '%s'\n", path);
    return kPackageUnreadable;
  }

  info.archive_path = staging_dir + kArchiveFileName;
  int archive_fd = create_archive_file(info.archive_path);
  if (archive_fd < 0) {
    std::fprintf(stderr, "-E- Failed to open file %s\n", info.archive_path.c_str());
    return kArchiveNotWritten;
  }
  // From here on the file exists and is the caller's to remove.
  info.archive_written = true;
  int64_t copied = copy_attachment(fileno(package), start, archive_fd, length);
  // A file system may report a failed write only at the close.
  if (close(archive_fd) != 0 && copied >= 0) copied = -1;
  if (copied < 0) {
    std::fprintf(stderr, "-E- Failed to write on file %s, might be out of space\n",
                 info.archive_path.c_str());
    return kArchiveNotWritten;
  }
  return static_cast<uint64_t>(copied) < length ? kAttachmentShort : 0;
}

}  // namespace

int read_package(const std::string& package_path, const std::string& staging_dir,
                 PackageInfo& info) {
  FILE* package = std::fopen(package_path.c_str(), "rb");
  if (package == nullptr) {
    std::fprintf(stderr, "-E- Failed to Extract file %s, %s\n", package_path.c_str(),
                 std::strerror(errno));
    return kPackageUnreadable;
  }
  int result = read_open_package(package, package_path, staging_dir, info);
  std::fclose(package);
  return result;
}

bool find_version_marker(int64_t start, FILE* file, uint64_t& slack,
                         const std::string& package_path) {
  char marker[kMarkerFieldSize];
  restore_marker(kVersionMarkerReversed, marker);
  const char* path = package_path.c_str();
  // Position 0 is never examined; a negative start fails at its first seek.
  for (int64_t position = start; position != 0; --position) {
    char window[kMarkerFieldSize + 1];
    if (!read_marker_window(file, position, window, path,
                            "-E- Failed to seek version Pattern offset, file : '%s'\n",
                            "-E- Failed to read version pattern : '%s'\n")) {
      return false;
    }
    if (std::strcmp(window, marker) != 0) {
      slack += 1;
      continue;
    }
    // The first match decides, even when its layout version is refused.
    if (!accept_layout_version(file, package_path)) return false;
    slack -= kLayoutVersionFieldSize;
    return true;
  }
  std::fprintf(stderr,
               "-E- Failed to find version pattern, vevo_daver_adu is older than expected : "
               "'%s', make sure to have the latest KEZ\n",
               kLayoutVersion);
  return false;
}

bool read_extra_tool_section(int64_t position, FILE* file, const std::string& package_path,
                             int32_t& section_size) {
  char marker[kMarkerFieldSize];
  restore_marker(kExtraToolMarkerReversed, marker);
  section_size = 0;
  if (position <= 0) return true;

  const char* path = package_path.c_str();
  char window[kMarkerFieldSize + 1];
  if (!read_marker_window(file, position, window, path,
                          "-E- Failed to seek extra tool Pattern offset, file : '%s'\n",
                          "-E- Failed to read extra tool Pattern : '%s'\n")) {
    return false;
  }
  if (std::strcmp(window, marker) != 0) return true;

  char command[kExtraToolCommandFieldSize + 1];
  if (!read_exactly(file, command, kExtraToolCommandFieldSize)) {
    std::fprintf(stderr, "-E- Failed to read extra tool cmd : '%s'\n", path);
    return false;
  }
  section_size += static_cast<int32_t>(kExtraToolSectionSize);
  command[kExtraToolCommandFieldSize] = '\0';
  extra_tool_command_list().push_back(command);
  return true;
}

void reverse_marker_text(char* text) {
  size_t length = std::strlen(text);
  for (size_t i = 0; i < length / 2; ++i) {
    char kept = text[i];
    text[i] = text[length - 1 - i];
    text[length - 1 - i] = kept;
  }
}
