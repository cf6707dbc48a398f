#include "tools/package_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "package/package_layout.h"

namespace {

using namespace package_layout;

std::string padded_field(const std::string& text, size_t width) {
  std::string field = text.substr(0, width);
  field.resize(width, '\0');
  return field;
}

std::string plain_marker(const char* reversed) {
  std::string text(reversed);
  return std::string(text.rbegin(), text.rend());
}

std::string big_endian_32(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
  return bytes;
}

std::string system_error(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Appends the whole of path to out; returns the byte count or -1.
int64_t append_file(const std::string& path, FILE* out, std::string& error) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    error = system_error("cannot open", path);
    return -1;
  }
  char buffer[65536];
  int64_t total = 0;
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    if (std::fwrite(buffer, 1, n, out) != n) {
      error = system_error("cannot write the package after", path);
      std::fclose(in);
      return -1;
    }
    total += static_cast<int64_t>(n);
  }
  bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) {
    error = system_error("cannot read", path);
    return -1;
  }
  return total;
}

bool write_bytes(FILE* out, const std::string& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

int write_package_body(const PackageContents& contents, FILE* out, std::string& error) {
  if (append_file(contents.launcher_path, out, error) < 0) return -1;
  int64_t archive_size = append_file(contents.archive_path, out, error);
  if (archive_size < 0) return -1;
  uint64_t attachment_length = static_cast<uint64_t>(archive_size) + contents.trailing_bytes.size();
  if (attachment_length > UINT32_MAX) {
    error = "the attachment is 4 GiB or larger";
    return -1;
  }
  std::string tail = contents.trailing_bytes;
  tail += encode_trailer(contents.command_template, static_cast<uint32_t>(attachment_length),
                         contents.has_extra_tool ? &contents.extra_tool_command : nullptr);
  tail += contents.slack;
  if (!write_bytes(out, tail)) {
    error = std::string("cannot write the package: ") + std::strerror(errno);
    return -1;
  }
  return 0;
}

}  // namespace

bool check_package_contents(const PackageContents& contents, std::string& error) {
  if (contents.command_template.size() > kCommandFieldSize) {
    error = "the command template is longer than 256 bytes";
    return false;
  }
  if (contents.has_extra_tool && contents.extra_tool_command.size() > kExtraToolCommandFieldSize) {
    error = "the extra tool command is longer than 256 bytes";
    return false;
  }
  return true;
}

std::string encode_trailer(const std::string& command_template, uint32_t attachment_length,
                           const std::string* extra_tool_command) {
  std::string trailer = padded_field(command_template, kCommandFieldSize);
  trailer += big_endian_32(attachment_length);
  if (extra_tool_command != nullptr) {
    trailer += padded_field(plain_marker(kExtraToolMarkerReversed), kMarkerFieldSize);
    trailer += padded_field(*extra_tool_command, kExtraToolCommandFieldSize);
  }
  trailer += padded_field(plain_marker(kVersionMarkerReversed), kMarkerFieldSize);
  trailer += padded_field(kLayoutVersion, kLayoutVersionFieldSize);
  return trailer;
}

int write_package(const PackageContents& contents, const std::string& output_path,
                  std::string& error) {
  if (!check_package_contents(contents, error)) return -1;
  std::string temp_path = output_path + ".tmpXXXXXX";
  int fd = mkstemp(&temp_path[0]);
  if (fd < 0) {
    error = system_error("cannot create a file beside", output_path);
    return -1;
  }
  FILE* out = fdopen(fd, "wb");
  if (out == nullptr) {
    error = system_error("cannot write", temp_path);
    close(fd);
    unlink(temp_path.c_str());
    return -1;
  }
  int result = write_package_body(contents, out, error);
  if (std::fclose(out) != 0 && result == 0) {
    error = system_error("cannot write", temp_path);
    result = -1;
  }
  if (result == 0 && chmod(temp_path.c_str(), 0755) != 0) {
    error = system_error("cannot set the mode of", temp_path);
    result = -1;
  }
  if (result == 0 && std::rename(temp_path.c_str(), output_path.c_str()) != 0) {
    error = system_error("cannot rename into", output_path);
    result = -1;
  }
  if (result != 0) unlink(temp_path.c_str());
  return result;
}
