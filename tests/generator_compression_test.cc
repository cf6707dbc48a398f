// Archives zipped by each method give back every file, the same bytes on
// one CPU and on many, and frames the launcher accepts; the launcher's
// methods record says which methods it reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
// The frame header reader is of the static library's interface.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/little_endian.h"
#include "extract/piece_index.h"
#include "extract/zip_format.h"
#include "extract/zstd_limits.h"
#include "package/launcher_version.h"
#include "tests/test_support.h"
#include "tools/directory_zipper.h"
#include "tools/entry_compression.h"

namespace {

// One entry as the archive's central directory and local header give it.
struct ZippedEntry {
  std::string name;
  unsigned method = 0;
  uint32_t crc = 0;
  uint64_t size = 0;
  std::string data;  // compressed, as stored
  std::string central_extra;
};

// The entries of an archive below 4 GiB with fewer than 65535 entries.
std::vector<ZippedEntry> read_entries(const std::string& zip) {
  auto at = [&zip](size_t offset) { return reinterpret_cast<const unsigned char*>(&zip[offset]); };
  size_t end = zip.rfind(std::string("PK\5\6", 4));
  EXPECT_NE(end, std::string::npos);
  if (end == std::string::npos) return {};
  size_t count = little_endian_16(at(end + 10));
  size_t record = little_endian_32(at(end + 16));
  std::vector<ZippedEntry> entries;
  for (size_t i = 0; i < count; ++i) {
    ZippedEntry entry;
    entry.method = little_endian_16(at(record + 10));
    entry.crc = little_endian_32(at(record + 16));
    uint64_t compressed = little_endian_32(at(record + 20));
    entry.size = little_endian_32(at(record + 24));
    size_t name_size = little_endian_16(at(record + 28));
    size_t extra_size = little_endian_16(at(record + 30));
    size_t comment_size = little_endian_16(at(record + 32));
    size_t local = little_endian_32(at(record + 42));
    entry.name = zip.substr(record + kCentralHeaderSize, name_size);
    entry.central_extra = zip.substr(record + kCentralHeaderSize + name_size, extra_size);
    size_t data = local + kLocalHeaderSize + little_endian_16(at(local + 26)) +
                  little_endian_16(at(local + 28));
    entry.data = zip.substr(data, compressed);
    entries.push_back(entry);
    record += kCentralHeaderSize + name_size + extra_size + comment_size;
  }
  return entries;
}

std::string inflate_raw(const std::string& data, uint64_t size) {
  std::string out(size, '\0');
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u);
  inflateEnd(&stream);
  return out;
}

// One frame that says its size and asks for no window beyond the bound.
std::string decode_frame(const std::string& frame) {
  ZSTD_frameHeader header;
  EXPECT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
  EXPECT_LE(header.windowSize, uint64_t{1} << kZstdWindowLogMax);
  EXPECT_EQ(ZSTD_findFrameCompressedSize(frame.data(), frame.size()), frame.size());
  unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  EXPECT_LT(size, ZSTD_CONTENTSIZE_ERROR);
  std::string out(size, '\0');
  EXPECT_EQ(ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size()), size);
  return out;
}

// A zstd entry: one frame, or one frame per piece that holds the piece.
std::string decode_zstd(const ZippedEntry& entry) {
  PieceIndex index;
  const auto* extra = reinterpret_cast<const unsigned char*>(entry.central_extra.data());
  if (!find_piece_index(extra, entry.central_extra.size(), entry.data.size(), entry.size,
                        index)) {
    return decode_frame(entry.data);
  }
  std::string out;
  index.starts.push_back(entry.data.size());
  for (size_t i = 0; i + 1 < index.starts.size(); ++i) {
    std::string piece = decode_frame(
        entry.data.substr(index.starts[i], index.starts[i + 1] - index.starts[i]));
    EXPECT_EQ(piece.size(), std::min<uint64_t>(index.piece_size, entry.size - out.size()));
    out += piece;
  }
  return out;
}

std::string unpack(const ZippedEntry& entry) {
  if (entry.method == kMethodDeflated) return inflate_raw(entry.data, entry.size);
  if (entry.method == kMethodZstd) return decode_zstd(entry);
  return entry.data;
}

// Half text, half noise: compressible, and not wholly.
std::string mixed_bytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes;
  while (bytes.size() < size) {
    bytes += "line " + std::to_string(bytes.size()) + " of a log that repeats itself\n";
    for (int i = 0; i < 40; ++i) bytes += static_cast<char>(generator());
  }
  bytes.resize(size);
  return bytes;
}

struct TreeFile {
  std::string name;
  std::string content;
};

// A text, an empty file, a directory and a file of four pieces, the last
// one short.
std::vector<TreeFile> make_tree(const std::string& root) {
  std::vector<TreeFile> files = {{"a.txt", "alpha\n"},
                                 {"empty", ""},
                                 {"sub/big.bin", mixed_bytes(3 * kPieceSize + 4321, 7)}};
  mkdir(root.c_str(), 0755);
  mkdir((root + "/sub").c_str(), 0755);
  for (const TreeFile& file : files) write_file(root + "/" + file.name, file.content);
  return files;
}

const Compression kMethods[] = {Compression::kDeflate, Compression::kZstd, Compression::kStore};

std::string zip_with(const std::string& tree, const std::string& zip, Compression method,
                     unsigned threads) {
  ZipSettings settings;
  settings.compression = {method, default_level(method)};
  settings.threads = threads;
  EXPECT_TRUE(zip_directory_tree(tree, zip, stderr, settings));
  return read_file(zip);
}

TEST(Compression, EveryMethodGivesBackEveryFileWithItsCrc) {
  TempDir scratch;
  std::vector<TreeFile> files = make_tree(scratch / "tree");
  for (Compression method : kMethods) {
    SCOPED_TRACE(compression_name(method));
    std::vector<ZippedEntry> entries =
        read_entries(zip_with(scratch / "tree", scratch / "tree.zip", method, 0));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[2].name, "sub/");
    EXPECT_EQ(entries[2].method, kMethodStored);
    entries.erase(entries.begin() + 2);
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i].name);
      EXPECT_EQ(entries[i].name, files[i].name);
      EXPECT_EQ(entries[i].method, zip_method(method));
      EXPECT_EQ(entries[i].crc, crc32_of(files[i].content));
      EXPECT_EQ(unpack(entries[i]), files[i].content);
    }
    // Four pieces: an index whatever the method.
    PieceIndex index;
    const ZippedEntry& big = entries.back();
    EXPECT_TRUE(find_piece_index(reinterpret_cast<const unsigned char*>(big.central_extra.data()),
                                 big.central_extra.size(), big.data.size(), big.size, index));
    EXPECT_EQ(index.starts.size(), 4u);
  }
}

TEST(Compression, OneThreadAndManyGiveTheSameBytes) {
  TempDir scratch;
  make_tree(scratch / "tree");
  for (Compression method : kMethods) {
    SCOPED_TRACE(compression_name(method));
    EXPECT_EQ(zip_with(scratch / "tree", scratch / "one.zip", method, 1),
              zip_with(scratch / "tree", scratch / "many.zip", method, 5));
  }
}

// The pieces, compressed apart, join into the very stream one deflate
// stream with a full flush after each piece gives: the bytes of every
// package made before pieces were compressed on several threads.
TEST(Compression, DeflatePiecesCompressedApartAreOneStreamWithFullFlushes) {
  const std::string data = mixed_bytes(3 * 65536 + 99, 3);
  const size_t piece = 65536;
  z_stream stream{};
  ASSERT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string whole(data.size() * 2, '\0');
  stream.next_out = reinterpret_cast<Bytef*>(whole.data());
  stream.avail_out = static_cast<uInt>(whole.size());
  for (size_t at = 0; at < data.size(); at += piece) {
    size_t size = std::min(piece, data.size() - at);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
    stream.avail_in = static_cast<uInt>(size);
    deflate(&stream, at + size == data.size() ? Z_FINISH : Z_FULL_FLUSH);
  }
  whole.resize(stream.total_out);
  deflateEnd(&stream);

  std::string apart;
  for (size_t at = 0; at < data.size(); at += piece) {
    size_t size = std::min(piece, data.size() - at);
    bool text;
    PieceEnd end = at + size == data.size() ? PieceEnd::kLast : PieceEnd::kMoreFollow;
    ASSERT_TRUE(compress_piece({Compression::kDeflate, 9}, data.data() + at, size, end, apart,
                               text));
  }
  EXPECT_EQ(apart, whole);
}

// A launcher image as the generator reads it: a methods record, if any,
// among other bytes, and the prefix alone as a reader carries it.
std::vector<unsigned> methods_of(const std::string& image) {
  TempDir scratch;
  write_file(scratch / "image", image);
  int fd = open((scratch / "image").c_str(), O_RDONLY);
  std::vector<unsigned> methods = read_launcher_methods(fd, static_cast<int64_t>(image.size()));
  close(fd);
  return methods;
}

TEST(LauncherMethods, TheRecordListsThemAndAnOlderLauncherReadsStoredAndDeflated) {
  const std::string prefix = LODRIN_METHODS_RECORD_PREFIX;
  const std::string filler(100000, 'x');
  const std::string record = prefix + "0 8 93" + std::string(1, '\0');
  EXPECT_EQ(methods_of(filler + "\x7f" "ELF" + filler), (std::vector<unsigned>{0, 8}));
  EXPECT_EQ(methods_of(filler + record + filler), (std::vector<unsigned>{0, 8, 93}));
  // The prefix alone, as the literal of a program that reads records.
  EXPECT_EQ(methods_of(prefix + std::string(1, '\0') + filler + record),
            (std::vector<unsigned>{0, 8, 93}));
  // Across the seam of two blocks of the scan.
  EXPECT_EQ(methods_of(std::string(65536 - 5, 'x') + record), (std::vector<unsigned>{0, 8, 93}));
}

}  // namespace
