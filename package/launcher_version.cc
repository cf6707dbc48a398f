#include "package/launcher_version.h"

#include <algorithm>
#include <cstring>

#include "base/file_io.h"
#include "base/printable_text.h"

namespace {

constexpr char kRecordStart[] = LODRIN_VERSION_LINE_PREFIX "Lodrin ";
constexpr size_t kRecordStartSize = sizeof kRecordStart - 1;
// Far longer than any version line; a longer "line" is cut there.
constexpr size_t kMostLineSize = 256;
constexpr size_t kBlockSize = 64 * 1024;

// The record's text up to its NUL, read on from position.
std::string record_at(int fd, int64_t position, int64_t image_size) {
  char text[kMostLineSize];
  size_t wanted = static_cast<size_t>(std::min<int64_t>(kMostLineSize, image_size - position));
  ssize_t got = read_at(fd, text, wanted, position);
  if (got <= 0) return "";
  size_t length = strnlen(text, static_cast<size_t>(got));
  return std::string(text, length);
}

// The first record in the block that holds more than its start: a program
// that reads records carries the start alone, as a literal of its own.
std::string record_in_block(int fd, const std::string& block, size_t size, int64_t position,
                            int64_t image_size) {
  const size_t prefix_size = sizeof LODRIN_VERSION_LINE_PREFIX - 1;
  for (const char* at = block.data(); at < block.data() + size; ++at) {
    at = static_cast<const char*>(
        memmem(at, static_cast<size_t>(block.data() + size - at), kRecordStart, kRecordStartSize));
    if (at == nullptr) return "";
    std::string line = record_at(fd, position + (at - block.data()) + prefix_size, image_size);
    if (line.size() > kRecordStartSize - prefix_size) return line;
  }
  return "";
}

}  // namespace

std::string read_launcher_version_line(int fd, int64_t image_size) {
  // Blocks overlap by the record's start, so that none is missed at a seam.
  std::string block(kBlockSize + kRecordStartSize, '\0');
  for (int64_t position = 0; position < image_size; position += kBlockSize) {
    size_t wanted = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(block.size()), image_size - position));
    ssize_t got = read_at(fd, &block[0], wanted, position);
    if (got <= 0) return "";
    std::string line = record_in_block(fd, block, static_cast<size_t>(got), position, image_size);
    if (!line.empty()) return printable_text(line);
  }
  return "";
}
