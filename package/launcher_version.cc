#include "package/launcher_version.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/file_io.h"
#include "base/printable_text.h"

namespace {

constexpr char kVersionRecordStart[] = LODRIN_VERSION_LINE_PREFIX "Lodrin ";
constexpr char kMethodsRecordStart[] = LODRIN_METHODS_RECORD_PREFIX;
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

// A record: where its text starts, what it starts with, and how long its
// fixed prefix is (the text kept leaves the prefix out).
struct RecordKind {
  const char* start;
  size_t start_size;
  size_t prefix_size;
};

// The first record in the block that holds more than its start: a program
// that reads records carries the start alone, as a literal of its own.
std::string record_in_block(int fd, const std::string& block, size_t size, int64_t position,
                            int64_t image_size, const RecordKind& kind) {
  for (const char* at = block.data(); at < block.data() + size; ++at) {
    at = static_cast<const char*>(memmem(at, static_cast<size_t>(block.data() + size - at),
                                         kind.start, kind.start_size));
    if (at == nullptr) return "";
    std::string line =
        record_at(fd, position + (at - block.data()) + kind.prefix_size, image_size);
    if (line.size() > kind.start_size - kind.prefix_size) return line;
  }
  return "";
}

// The record's text behind its prefix, unescaped; "" when there is none.
std::string find_record(int fd, int64_t image_size, const RecordKind& kind) {
  // Blocks overlap by the record's start, so that none is missed at a seam.
  std::string block(kBlockSize + kind.start_size, '\0');
  for (int64_t position = 0; position < image_size; position += kBlockSize) {
    size_t wanted = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(block.size()), image_size - position));
    ssize_t got = read_at(fd, &block[0], wanted, position);
    if (got <= 0) return "";
    std::string line =
        record_in_block(fd, block, static_cast<size_t>(got), position, image_size, kind);
    if (!line.empty()) return line;
  }
  return "";
}

}  // namespace

std::string read_launcher_version_line(int fd, int64_t image_size) {
  const RecordKind kind{kVersionRecordStart, sizeof kVersionRecordStart - 1,
                        sizeof LODRIN_VERSION_LINE_PREFIX - 1};
  return printable_text(find_record(fd, image_size, kind));
}

std::vector<unsigned> read_launcher_methods(int fd, int64_t image_size) {
  // The start alone is the prefix; a record holds at least one number.
  const RecordKind kind{kMethodsRecordStart, sizeof kMethodsRecordStart - 1,
                        sizeof kMethodsRecordStart - 1};
  std::string text = find_record(fd, image_size, kind);
  if (text.empty()) return {0, 8};
  std::vector<unsigned> methods;
  for (const char* at = text.c_str(); *at != '\0';) {
    char* end = nullptr;
    unsigned long method = std::strtoul(at, &end, 10);
    if (end == at) break;
    methods.push_back(static_cast<unsigned>(method));
    at = end;
  }
  return methods;
}
