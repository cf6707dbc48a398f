#include "package/package_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "package/package_layout.h"

using namespace package_layout;

namespace {

// Used only where the kernel does not copy; large enough to keep the
// syscalls few.
constexpr size_t kCopyBufferSize = 64 * 1024;
constexpr char kArchiveFileName[] = "/archive.zip";

// The constants stay reversed in the image; each caller restores its own copy.
std::string restored_marker(const char* reversed) {
  std::string text = reversed;
  std::reverse(text.begin(), text.end());
  return text;
}

bool read_exactly(FILE* file, void* buffer, size_t size) {
  return std::fread(buffer, 1, size, file) == size;
}

// The text of a NUL-padded field, up to its first NUL.
std::string field_text(const char* bytes, size_t width) {
  return std::string(bytes, strnlen(bytes, width));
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

bool find_file_size(FILE* file, const char* path, int64_t& size) {
  if (std::fseek(file, 0, SEEK_END) != 0) {
    std::fprintf(stderr, "-E- Failed to seek file end, file :'%s'\n", path);
    return false;
  }
  size = std::ftell(file);
  if (size == -1) {
    std::fprintf(stderr, "-E- Failed to get file size, file : '%s'\n", path);
    return false;
  }
  return true;
}

// The layout version stands right behind the marker window just read.
bool accept_layout_version(FILE* file, const char* path, std::string& layout_version) {
  char version[kLayoutVersionFieldSize + 1];
  if (!read_exactly(file, version, kLayoutVersionFieldSize)) {
    std::fprintf(stderr, "-E- Failed to read current version: '%s'\n", path);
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
  layout_version = field_text(version, kLayoutVersionFieldSize);
  return true;
}

// Backward scan from start, one window per byte, for the version marker.
// On success the trailer's slack and layout version are set.
bool find_version_marker(FILE* file, int64_t start, const char* path, PackageTrailer& trailer) {
  const std::string marker = restored_marker(kVersionMarkerReversed);
  uint64_t slack = 0;
  // Position 0 is never examined; a negative start fails at its first seek.
  for (int64_t position = start; position != 0; --position) {
    char window[kMarkerFieldSize + 1];
    if (!read_marker_window(file, position, window, path,
                            "-E- Failed to seek version Pattern offset, file : '%s'\n",
                            "-E- Failed to read version pattern : '%s'\n")) {
      return false;
    }
    if (marker != window) {
      slack += 1;
      continue;
    }
    // The first match decides, even when its layout version is refused.
    if (!accept_layout_version(file, path, trailer.layout_version)) return false;
    trailer.slack = slack - kLayoutVersionFieldSize;
    return true;
  }
  std::fprintf(stderr,
               "-E- Failed to find version pattern, vevo_daver_adu is older than expected : "
               "'%s', make sure to have the latest KEZ\n",
               kLayoutVersion);
  return false;
}

// Reads the extra-tool section at position if one is there. False only
// after a read failure.
bool read_extra_tool_section(FILE* file, int64_t position, const char* path,
                             PackageTrailer& trailer) {
  if (position <= 0) return true;
  char window[kMarkerFieldSize + 1];
  if (!read_marker_window(file, position, window, path,
                          "-E- Failed to seek extra tool Pattern offset, file : '%s'\n",
                          "-E- Failed to read extra tool Pattern : '%s'\n")) {
    return false;
  }
  if (restored_marker(kExtraToolMarkerReversed) != window) return true;
  char command[kExtraToolCommandFieldSize];
  if (!read_exactly(file, command, kExtraToolCommandFieldSize)) {
    std::fprintf(stderr, "-E- Failed to read extra tool cmd : '%s'\n", path);
    return false;
  }
  trailer.has_extra_tool = true;
  trailer.extra_tool_command = field_text(command, kExtraToolCommandFieldSize);
  return true;
}

// The command field and the attachment length at command_position.
PackageReadResult read_command_section(FILE* file, int64_t command_position, const char* path,
                                       PackageTrailer& trailer) {
  if (std::fseek(file, command_position, SEEK_SET) != 0) {
    std::fprintf(stderr, "-E- Failed to seek Exec cmd offset, file : '%s'\n", path);
    return PackageReadResult::kPackageUnreadable;
  }
  char command[kCommandFieldSize];
  if (!read_exactly(file, command, kCommandFieldSize)) {
    std::fprintf(stderr, "-E- Failed to read command section, file : '%s'\n", path);
    return PackageReadResult::kCommandSectionShort;
  }
  trailer.command_template = field_text(command, kCommandFieldSize);
  unsigned char length_bytes[kAttachmentLengthSize];
  if (!read_exactly(file, length_bytes, sizeof length_bytes)) {
    std::fprintf(stderr, "-E- Failed to read offset, file : '%s'\n", path);
    return PackageReadResult::kCommandSectionShort;
  }
  trailer.attachment_length = decode_attachment_length(length_bytes);
  trailer.attachment_start = attachment_start(command_position, trailer.attachment_length);
  return PackageReadResult::kRead;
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
int64_t copy_bytes(int package_fd, uint32_t start, int archive_fd, uint32_t length) {
  uint64_t copied = 0;
  while (copied < length) {
    loff_t from = static_cast<loff_t>(start + copied);
    ssize_t n = copy_file_range(package_fd, &from, archive_fd, nullptr, length - copied, 0);
    if (n <= 0) break;
    copied += static_cast<uint64_t>(n);
  }
  char buffer[kCopyBufferSize];
  while (copied < length) {
    size_t wanted = std::min<uint64_t>(length - copied, sizeof buffer);
    ssize_t n = pread(package_fd, buffer, wanted, static_cast<off_t>(start + copied));
    if (n <= 0) break;
    if (!write_all(archive_fd, buffer, static_cast<size_t>(n))) return -1;
    copied += static_cast<uint64_t>(n);
  }
  return static_cast<int64_t>(copied);
}

}  // namespace

PackageReadResult read_package_trailer(FILE* package, const std::string& package_path,
                                       PackageTrailer& trailer) {
  const char* path = package_path.c_str();
  if (!find_file_size(package, path, trailer.file_size) ||
      !find_version_marker(package, trailer.file_size - static_cast<int64_t>(kMarkerFieldSize),
                           path, trailer)) {
    return PackageReadResult::kPackageUnreadable;
  }
  int64_t trailer_end = trailer.file_size - static_cast<int64_t>(trailer.slack);
  int64_t extra_tool_position = trailer_end - static_cast<int64_t>(kExtraToolMarkerDistance);
  if (!read_extra_tool_section(package, extra_tool_position, path, trailer)) {
    return PackageReadResult::kPackageUnreadable;
  }
  int32_t section_size = trailer.has_extra_tool ? static_cast<int32_t>(kExtraToolSectionSize) : 0;
  return read_command_section(package, command_field_position(trailer_end, section_size), path,
                              trailer);
}

PackageReadResult copy_attachment_out(FILE* package, const std::string& package_path,
                                      const PackageTrailer& trailer,
                                      const std::string& staging_dir, PackageInfo& info) {
  if (std::fseek(package, static_cast<long>(trailer.attachment_start), SEEK_SET) != 0) {
    std::fprintf(stderr, "-E- Failed to seek start offset, file '%s'\n", package_path.c_str());
    return PackageReadResult::kPackageUnreadable;
  }
  info.archive_path = staging_dir + kArchiveFileName;
  int archive_fd = create_archive_file(info.archive_path);
  if (archive_fd < 0) {
    std::fprintf(stderr, "-E- Failed to open file %s\n", info.archive_path.c_str());
    return PackageReadResult::kArchiveNotWritten;
  }
  // From here on the file exists and is the caller's to remove.
  info.archive_written = true;
  int64_t copied =
      copy_bytes(fileno(package), trailer.attachment_start, archive_fd, trailer.attachment_length);
  // A file system may report a failed write only at the close.
  if (close(archive_fd) != 0 && copied >= 0) copied = -1;
  if (copied < 0) {
    std::fprintf(stderr, "-E- Failed to write on file %s, might be out of space\n",
                 info.archive_path.c_str());
    return PackageReadResult::kArchiveNotWritten;
  }
  if (static_cast<uint64_t>(copied) < trailer.attachment_length) {
    return PackageReadResult::kAttachmentShort;
  }
  return PackageReadResult::kRead;
}

PackageReadResult read_package(const std::string& package_path, const std::string& staging_dir,
                               PackageInfo& info) {
  FILE* package = std::fopen(package_path.c_str(), "rb");
  if (package == nullptr) {
    std::fprintf(stderr, "-E- Failed to Extract file %s, %s\n", package_path.c_str(),
                 std::strerror(errno));
    return PackageReadResult::kPackageUnreadable;
  }
  PackageTrailer trailer;
  PackageReadResult result = read_package_trailer(package, package_path, trailer);
  if (result == PackageReadResult::kRead) {
    info.command_template = trailer.command_template;
    info.has_extra_tool = trailer.has_extra_tool;
    info.extra_tool_command = trailer.extra_tool_command;
    result = copy_attachment_out(package, package_path, trailer, staging_dir, info);
  }
  std::fclose(package);
  return result;
}
