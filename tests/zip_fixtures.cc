/*
 * Builds ZIP archives for tests and then alters their bytes. Writing goes through minizip, which
 * stores or deflates entries itself and takes the rest as raw data; once the archive is closed,
 * the method fields of raw entries are patched and a comment is appended. The altering functions
 * work on an archive held in a string: they find the end record in its last 22 bytes, walk the
 * central directory to the named entry, and follow that record to the local header. They therefore
 * need an archive without a comment.
 */
#include "tests/zip_fixtures.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <zlib.h>
#include <zstd.h>

#include "extract/piece_index.h"
#include "tests/test_support.h"

namespace {

// The high byte names the host system, 3 for Unix, and the low byte is version 2.0. The host
// matters because it tells readers that the upper half of the external attributes holds a Unix
// mode.
constexpr uLong kMadeByUnix = (3u << 8) | 20u;

constexpr int kMethodZstd = 93;

// minizip compresses these itself.
bool is_compressed_here(int method) { return method == 0 || method == Z_DEFLATED; }

// The bytes written as the entry's data.
std::string raw_data(const ZipFixtureEntry& entry) {
  if (entry.method != kMethodZstd) return entry.content;
  return entry.zstd_data.empty() ? zstd_frame(entry.content) : entry.zstd_data;
}

// Adds one entry in one of two ways. Methods 0 and 8 are handed to minizip with the plain content;
// others are opened in raw mode as method 0, and the real method number is patched in after the
// archive is closed.
bool add_fixture_entry(zipFile zip, const ZipFixtureEntry& entry) {
  zip_fileinfo info = {};
  // A fixed date keeps listings predictable. The month stays 0, which is January, so entries are
  // dated 2020-01-01.
  info.tmz_date.tm_year = 2020;
  info.tmz_date.tm_mday = 1;
  // For mode 0100644, which is 0x81a4, the attributes become 0x81a40000.
  info.external_fa = static_cast<uLong>(entry.mode) << 16;
  int raw = is_compressed_here(entry.method) ? 0 : 1;
  const std::string& extra = entry.central_extra;
  // The extra field is passed for the central record alone; the local header gets none. The
  // negative window size asks zlib for bare deflate data without its own header, as ZIP requires.
  if (zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0,
                              extra.empty() ? nullptr : extra.data(),
                              static_cast<uInt>(extra.size()), nullptr, raw ? 0 : entry.method,
                              Z_DEFAULT_COMPRESSION, raw, -MAX_WBITS, DEF_MEM_LEVEL,
                              Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix, 0, 0) != ZIP_OK) {
    return false;
  }
  std::string data = raw ? raw_data(entry) : entry.content;
  if (!data.empty() &&
      zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())) != ZIP_OK) {
    return false;
  }
  if (raw == 0) return zipCloseFileInZip(zip) == ZIP_OK;
  // In raw mode minizip sees just the compressed bytes, so the size and CRC-32 of the content must
  // be supplied on closing. They come from the content even when zstd_data replaces the frames.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()),
                    static_cast<uInt>(entry.content.size()));
  return zipCloseFileInZipRaw64(zip, entry.content.size(), crc) == ZIP_OK;
}

// minizip takes the comment as a C string; a comment holding NUL bytes is
// put in by hand: the end record is the last 22 bytes of an archive without
// one, its last two bytes the comment's length.
void append_comment(const std::string& path, const std::string& comment) {
  std::string bytes = read_file(path);
  ASSERT_GE(bytes.size(), 22u);
  ASSERT_EQ(bytes.compare(bytes.size() - 22, 4, "PK\x05\x06"), 0);
  // The length is stored low byte first: a comment of 300 bytes, 0x012c, is written as 2c 01. Two
  // bytes hold at most 65535.
  bytes[bytes.size() - 2] = static_cast<char>(comment.size() & 0xff);
  bytes[bytes.size() - 1] = static_cast<char>(comment.size() >> 8);
  write_file(path, bytes + comment);
}

// minizip writes only the methods it knows; another is written stored, and
// its method field patched in the local and the central header.
void patch_method(std::string& bytes, const ZipFixtureEntry& entry) {
  // Where the method and the name lie, counted from the signature: the central header has a field
  // more before the method and a longer fixed part.
  const struct {
    const char* signature;
    size_t method_at, name_at;
  } headers[] = {{"PK\x03\x04", 8, 30}, {"PK\x01\x02", 10, 46}};
  for (const auto& header : headers) {
    for (size_t at = bytes.find(header.signature); at != std::string::npos;
         at = bytes.find(header.signature, at + 4)) {
      // The scan covers the whole archive, entry data included, so the name is compared before
      // anything is overwritten.
      if (bytes.compare(at + header.name_at, entry.name.size(), entry.name) != 0) continue;
      bytes[at + header.method_at] = static_cast<char>(entry.method & 0xff);
      bytes[at + header.method_at + 1] = static_cast<char>(entry.method >> 8);
    }
  }
}

}  // namespace

std::string zstd_frame(const std::string& content, int level) {
  std::string frame(ZSTD_compressBound(content.size()), '\0');
  size_t size = ZSTD_compress(&frame[0], frame.size(), content.data(), content.size(), level);
  EXPECT_FALSE(ZSTD_isError(size));
  // On failure the returned size is an error code, a huge number, so the frame is emptied and not
  // resized to it.
  frame.resize(ZSTD_isError(size) ? 0 : size);
  return frame;
}

ZipFixtureEntry zstd_pieced_entry(const std::string& name, const std::string& content) {
  ZipFixtureEntry entry{name, content, 0100644, kMethodZstd};
  std::vector<uint64_t> starts;
  for (size_t at = 0; at < content.size(); at += kPieceSize) {
    // The start is noted before the frame is appended, so the first is 0 and each later one is the
    // total length of the frames before it.
    starts.push_back(entry.zstd_data.size());
    entry.zstd_data += zstd_frame(content.substr(at, kPieceSize));
  }
  entry.central_extra = encode_piece_index(kPieceSize, starts);
  return entry;
}

std::string zstd_frame_with_window(const std::string& content, int window_log) {
  // Magic number; a descriptor byte with no content size, not single
  // segment, no checksum; the window's exponent over 2^10; then one last
  // raw block: its size shifted past the last-block bit and the type.
  std::string frame("\x28\xb5\x2f\xfd\x00", 5);
  // The exponent sits in the top five bits and the low three stay 0, for an exact power of two. A
  // window_log of 21 gives 11 << 3, or 0x58.
  frame += static_cast<char>((window_log - 10) << 3);
  // For 1000 bytes this is 8000 | 1 = 0x1f41, written low byte first as 41 1f 00. The two type
  // bits stay 0, which marks a raw block.
  uint32_t block = static_cast<uint32_t>(content.size()) << 3 | 1;
  for (int i = 0; i < 3; ++i) frame += static_cast<char>(block >> (8 * i));
  return frame + content;
}

void write_zip_fixture(const std::string& path, const std::vector<ZipFixtureEntry>& entries,
                       const std::string& comment) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zip, nullptr) << path;
  for (const auto& entry : entries) {
    EXPECT_TRUE(add_fixture_entry(zip, entry)) << entry.name.substr(0, 80);
  }
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
  // Patching has to wait for zipClose, as the central directory is written just then. The comment
  // comes last because append_comment reads the file again and expects the end record at its very
  // end.
  std::string bytes = read_file(path);
  for (const auto& entry : entries) {
    if (!is_compressed_here(entry.method)) patch_method(bytes, entry);
  }
  write_file(path, bytes);
  if (!comment.empty()) append_comment(path, comment);
}

namespace {

constexpr size_t kEndRecordSize = 22;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;

// Reads a little-endian number of up to four bytes, starting from the highest: 2c 01 gives 1 * 256
// + 44 = 300. The cast keeps bytes from 0x80 up from being sign-extended.
uint32_t read_le(const std::string& bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void write_le(std::string& bytes, size_t at, size_t width, uint32_t value) {
  for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

size_t end_record_at(const std::string& bytes) {
  EXPECT_GE(bytes.size(), kEndRecordSize);
  size_t end = bytes.size() - kEndRecordSize;
  EXPECT_EQ(read_le(bytes, end, 4), 0x06054b50u) << "an archive ending in its end record";
  return end;
}

// The central record of the named entry, walked to from the end record.
size_t central_record_at(const std::string& bytes, const std::string& name) {
  size_t end = end_record_at(bytes);
  // The end record holds the offset of the central directory at 16 and the number of entries at
  // 10.
  size_t at = read_le(bytes, end + 16, 4);
  for (uint32_t i = 0, count = read_le(bytes, end + 10, 2); i < count; ++i) {
    size_t name_length = read_le(bytes, at + 28, 2);
    if (bytes.compare(at + kCentralHeaderSize, name_length, name) == 0 &&
        name_length == name.size()) {
      return at;
    }
    // Central records vary in length: after the 46 fixed bytes come the name, the extra field and
    // the entry's comment, whose lengths stand at 28, 30 and 32.
    at += kCentralHeaderSize + name_length + read_le(bytes, at + 30, 2) +
          read_le(bytes, at + 32, 2);
  }
  ADD_FAILURE() << "no entry " << name;
  return std::string::npos;
}

}  // namespace

size_t local_header_at(const std::string& bytes, const std::string& name) {
  size_t record = central_record_at(bytes, name);
  return record == std::string::npos ? record : read_le(bytes, record + 42, 4);
}

void set_entry_field(std::string& bytes, const std::string& name, ZipField field,
                     uint32_t value) {
  size_t record = central_record_at(bytes, name);
  if (record == std::string::npos) return;
  // Read before the switch, so the local header is found through the offset as it was, whatever is
  // written afterwards.
  size_t local = read_le(bytes, record + 42, 4);
  switch (field) {
    case ZipField::kCrc:
      write_le(bytes, record + 16, 4, value);
      write_le(bytes, local + 14, 4, value);
      return;
    case ZipField::kUncompressedSize:
      write_le(bytes, record + 24, 4, value);
      write_le(bytes, local + 22, 4, value);
      return;
    case ZipField::kLocalHeaderOffset:
      // Just the central record changes. The local header stays where it is, and a reader
      // following the record is sent elsewhere.
      write_le(bytes, record + 42, 4, value);
      return;
  }
}

void rename_entry(std::string& bytes, const std::string& name, const std::string& other) {
  // Equal lengths let the name be overwritten in place; a longer or shorter one would shift the
  // data and make the stored offsets wrong.
  ASSERT_EQ(other.size(), name.size());
  size_t record = central_record_at(bytes, name);
  if (record == std::string::npos) return;
  size_t local = read_le(bytes, record + 42, 4);
  bytes.replace(record + kCentralHeaderSize, name.size(), other);
  bytes.replace(local + kLocalHeaderSize, name.size(), other);
}

void add_sharing_records(std::string& bytes, const std::string& name,
                         const std::vector<std::string>& names) {
  size_t record = central_record_at(bytes, name);
  if (record == std::string::npos) return;
  // The copy carries the offset of the local header with it, which is what makes all the new
  // records share one entry's data.
  std::string copy = bytes.substr(record, kCentralHeaderSize + name.size() +
                                              read_le(bytes, record + 30, 2) +
                                              read_le(bytes, record + 32, 2));
  std::string added;
  for (const std::string& other : names) {
    ASSERT_EQ(other.size(), name.size());
    copy.replace(kCentralHeaderSize, name.size(), other);
    added += copy;
  }
  size_t end = end_record_at(bytes);
  // Inserting directly before the end record leaves local headers and the directory's start in
  // place, so no stored offset changes. The end record itself moves by the inserted length.
  bytes.insert(end, added);
  end += added.size();
  uint32_t count = read_le(bytes, end + 10, 2) + static_cast<uint32_t>(names.size());
  ASSERT_LE(count, 0xffffu);
  // The end record counts entries twice, for this disk and in total, and both must agree. Two
  // added records of 51 bytes each would raise both counts by 2 and the directory size at 12 by
  // 102.
  write_le(bytes, end + 8, 2, count);
  write_le(bytes, end + 10, 2, count);
  write_le(bytes, end + 12, 4, read_le(bytes, end + 12, 4) + static_cast<uint32_t>(added.size()));
}
