// Entries compressed in pieces: the index the generator writes, and the
// pieces inflated at once, failing on any piece that does not fit.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <zlib.h>

#include "base/threads.h"
#include "extract/piece_index.h"
#include "extract/piece_inflation.h"
#include "extract/unpacked_count.h"
#include "tests/test_support.h"
#include "tests/zip_fixtures.h"
#include "tools/directory_zipper.h"
#include "tools/pieced_deflate.h"

namespace {

constexpr size_t kSmallPiece = 64 * 1024;

// The seed of the sample data here: different in every piece.
constexpr uint32_t kSampleSeed = 12345;

std::string piece_field(uint32_t piece_size, const std::vector<uint64_t>& starts) {
  return encode_piece_index(piece_size, starts);
}

// What zlib makes of the whole raw stream in one go, as any other unzip
// does: its last status, what it took and what it gave.
struct OneStream {
  int status = Z_OK;
  uLong taken = 0;
  std::string inflated;
};

OneStream inflate_as_one(std::string compressed, size_t room) {
  OneStream result;
  result.inflated.assign(room, '\0');
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return result;
  stream.next_in = reinterpret_cast<Bytef*>(&compressed[0]);
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = reinterpret_cast<Bytef*>(&result.inflated[0]);
  stream.avail_out = static_cast<uInt>(room);
  result.status = ::inflate(&stream, Z_FINISH);
  result.taken = stream.total_in;
  result.inflated.resize(stream.total_out);
  inflateEnd(&stream);
  return result;
}

// The index the pieced data carries, checked against its sizes.
bool index_of(const PiecedData& pieced, size_t size, PieceIndex& index) {
  return find_piece_index(reinterpret_cast<const unsigned char*>(pieced.index.data()),
                          pieced.index.size(), pieced.compressed.size(), size, index);
}

TEST(PieceIndex, IsFoundAmongOtherFields) {
  std::string other = std::string("UT\x05\x00\x01\x00\x00\x00\x00", 9);
  std::string extra = other + piece_field(1000, {0, 300, 700}) + other;
  PieceIndex index;
  ASSERT_TRUE(find_piece_index(reinterpret_cast<const unsigned char*>(extra.data()), extra.size(),
                               900, 2500, index));
  EXPECT_EQ(index.piece_size, 1000u);
  EXPECT_EQ(index.starts, (std::vector<uint64_t>{0, 300, 700}));
}

TEST(PieceIndex, IsRefusedWhereItDoesNotFitTheEntry) {
  struct Case {
    const char* label;
    std::string extra;
    uint64_t compressed_size;
    uint64_t uncompressed_size;
  } cases[] = {
      {"too few pieces for the size", piece_field(1000, {0, 300}), 900, 2500},
      {"too many pieces for the size", piece_field(1000, {0, 300, 700}), 900, 2000},
      {"starts that do not rise", piece_field(1000, {0, 700, 300}), 900, 2500},
      {"a start beyond the data", piece_field(1000, {0, 300, 900}), 900, 2500},
      {"a piece size of 0", piece_field(0, {0}), 900, 2500},
      {"no index at all", std::string("UT\x01\x00\x01", 5), 900, 2500},
      {"a field cut short", piece_field(1000, {0, 300, 700}).substr(0, 15), 900, 2500},
      {"pieces larger than the launcher takes", piece_field(kPieceSize + 1, {0, 300}), 900,
       kPieceSize + 2},
      {"a piece longer compressed than any piece can be",
       piece_field(kPieceSize, {0, kMostCompressedPiece + 1}), kMostCompressedPiece + 100,
       kPieceSize + 1},
      {"a last piece as long", piece_field(kPieceSize, {0, 300}), kMostCompressedPiece + 301,
       kPieceSize + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PieceIndex index;
    EXPECT_FALSE(find_piece_index(reinterpret_cast<const unsigned char*>(c.extra.data()),
                                  c.extra.size(), c.compressed_size, c.uncompressed_size, index));
  }
  std::string later_version = piece_field(1000, {0, 300, 700});
  later_version[4] = 2;
  PieceIndex index;
  EXPECT_FALSE(find_piece_index(reinterpret_cast<const unsigned char*>(later_version.data()),
                                later_version.size(), 900, 2500, index));
}

// The compressed pieces in a file of their own, behind a few other bytes,
// as an entry's data lies in an archive.
class PiecedFile : public ::testing::Test {
 protected:
  void write_pieces(const std::string& compressed) {
    write_file(path, std::string(kDataOffset, 'x') + compressed);
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    if (fd >= 0) close(fd);
  }
  // Inflates with the given threads into a file; its bytes, or "failed".
  // The archive spans the compressed data, or archive_size bytes of the file.
  std::string inflate(const PieceIndex& index, size_t compressed_size, unsigned threads,
                      uint32_t& crc, size_t archive_size = 0) {
    std::string output_path = scratch / "output";
    int output_fd = open(output_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(output_fd, 0);
    PiecesOutcome outcome = inflate_into(index, compressed_size, threads, output_fd, archive_size);
    close(output_fd);
    crc = outcome.crc;
    return outcome.result == PiecesResult::kInflated ? read_file(output_path) : "failed";
  }
  // The owner on this thread, threads - 1 other workers helping it.
  PiecesOutcome inflate_into(const PieceIndex& index, size_t compressed_size, unsigned threads,
                             int output_fd, size_t archive_size = 0,
                             const std::atomic<int>* stop_signal = nullptr,
                             EntryCount* count = nullptr) {
    PiecedEntry entry;
    entry.index = &index;
    entry.archive = {fd, 0, archive_size != 0 ? archive_size : kDataOffset + compressed_size};
    entry.data_offset = kDataOffset;
    entry.compressed_size = compressed_size;
    entry.uncompressed_size = data.size();
    entry.output_fd = output_fd;
    entry.count = count;
    entry.zstd = zstd;
    PieceBoard board;
    auto other_worker = [&board] {
      libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
      PieceHand hand(decompressor, read_page_sizes());
      board.help_until_done(hand);
      libdeflate_free_decompressor(decompressor);
    };
    board.worker_started();
    ThreadGroup others;
    for (unsigned i = 1; i < threads; ++i) others.start(other_worker);
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    PieceHand hand(decompressor, read_page_sizes());
    PiecesOutcome outcome = board.inflate(entry, hand, stop_signal);
    board.worker_finished();
    others.join();
    libdeflate_free_decompressor(decompressor);
    return outcome;
  }

  static constexpr size_t kDataOffset = 100;
  bool zstd = false;  // the pieces are Zstandard frames
  TempDir scratch;
  std::string path = scratch / "data";
  int fd = -1;
  std::string data = sample_data(10 * kSmallPiece + 123, kSampleSeed);
};

TEST_F(PiecedFile, EveryPieceIsInflatedWhateverTheThreads) {
  PiecedData pieced;
  ASSERT_TRUE(deflate_in_pieces(data, kSmallPiece, pieced));
  write_pieces(pieced.compressed);
  PieceIndex index;
  ASSERT_TRUE(index_of(pieced, data.size(), index));
  ASSERT_EQ(index.starts.size(), 11u);
  for (unsigned threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    uint32_t crc = 0;
    EXPECT_EQ(inflate(index, pieced.compressed.size(), threads, crc), data);
    EXPECT_EQ(crc, pieced.crc);
  }
}

// Zstandard pieces are one frame each; a piece that is not exactly one
// frame of its share fails the whole (the launcher then streams the entry).
TEST_F(PiecedFile, ZstandardPiecesAreOneFrameEach) {
  zstd = true;
  PieceIndex index;
  index.piece_size = kSmallPiece;
  std::string frames;
  std::string split = frames;
  for (size_t at = 0; at < data.size(); at += kSmallPiece) {
    index.starts.push_back(frames.size());
    std::string piece = data.substr(at, kSmallPiece);
    frames += zstd_frame(piece);
    split += at == 2 * kSmallPiece ? zstd_frame(piece.substr(0, 1000)) + zstd_frame(piece.substr(1000))
                                   : zstd_frame(piece);
  }
  uLong expected_crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                             static_cast<uInt>(data.size()));
  write_pieces(frames);
  for (unsigned threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    uint32_t crc = 0;
    EXPECT_EQ(inflate(index, frames.size(), threads, crc), data);
    EXPECT_EQ(crc, expected_crc);
  }
  PieceIndex moved = index;
  moved.starts[3] += 1;
  uint32_t crc = 0;
  EXPECT_EQ(inflate(moved, frames.size(), 2, crc), "failed");
  close(fd);
  write_pieces(split);
  PieceIndex split_index = index;
  for (size_t piece = 3; piece < split_index.starts.size(); ++piece) {
    split_index.starts[piece] += split.size() - frames.size();
  }
  EXPECT_EQ(inflate(split_index, split.size(), 2, crc), "failed");
}

// The stream stays one ordinary deflate stream for any other unzip.
TEST_F(PiecedFile, TheStreamInflatesAsOne) {
  PiecedData pieced;
  ASSERT_TRUE(deflate_in_pieces(data, kSmallPiece, pieced));
  OneStream one = inflate_as_one(pieced.compressed, data.size());
  EXPECT_EQ(one.status, Z_STREAM_END);
  EXPECT_EQ(one.taken, pieced.compressed.size());
  EXPECT_EQ(one.inflated, data);
}

TEST_F(PiecedFile, AnyPieceThatDoesNotFitFailsTheWhole) {
  PiecedData pieced;
  ASSERT_TRUE(deflate_in_pieces(data, kSmallPiece, pieced));
  PieceIndex index;
  ASSERT_TRUE(index_of(pieced, data.size(), index));
  PieceIndex moved = index;
  moved.starts[3] += 1;
  std::string flipped = pieced.compressed;
  flipped[index.starts[5] + 40] ^= 0x55;
  struct Case {
    const char* label;
    const PieceIndex* index;
    std::string compressed;
    size_t compressed_size;
    size_t archive_size;
  } cases[] = {
      {"a start off by one byte", &moved, pieced.compressed, pieced.compressed.size(), 0},
      {"a byte changed inside a piece", &index, flipped, flipped.size(), 0},
      {"the file ends inside the last piece", &index,
       pieced.compressed.substr(0, pieced.compressed.size() - 10), pieced.compressed.size(), 0},
      {"the archive ends inside the last piece, the file goes on", &index, pieced.compressed,
       pieced.compressed.size(), kDataOffset + pieced.compressed.size() - 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (fd >= 0) close(fd);
    write_pieces(c.compressed);
    uint32_t crc = 0;
    EXPECT_EQ(inflate(*c.index, c.compressed_size, 2, crc, c.archive_size), "failed");
  }
}

// A piece before the last whose own block is final ends the stream there
// for any other unzip, even though the piece alone inflates in full: it
// fails, so that the entry goes the one-call way and ends as it always did.
TEST_F(PiecedFile, APieceThatEndsTheStreamFailsTheWhole) {
  data.clear();
  while (data.size() < 3 * kSmallPiece) data += "one block covers all of this piece ";
  data.resize(3 * kSmallPiece);
  PiecedData pieced;
  ASSERT_TRUE(deflate_in_pieces(data, kSmallPiece, pieced));
  pieced.compressed[0] |= 1;  // BFINAL of the first piece's only block
  write_pieces(pieced.compressed);
  PieceIndex index;
  ASSERT_TRUE(index_of(pieced, data.size(), index));
  OneStream one = inflate_as_one(pieced.compressed, data.size());
  EXPECT_EQ(one.status, Z_STREAM_END);
  EXPECT_EQ(one.inflated.size(), kSmallPiece);  // the stream ends after the first piece
  uint32_t crc = 0;
  EXPECT_EQ(inflate(index, pieced.compressed.size(), 2, crc), "failed");
}

// A write that fails, and a stop signal, end the pieces with their own
// result: the write's reason is kept for the entry's line.
TEST_F(PiecedFile, AFailedWriteAndTheStopSignalAreTold) {
  PiecedData pieced;
  ASSERT_TRUE(deflate_in_pieces(data, kSmallPiece, pieced));
  write_pieces(pieced.compressed);
  PieceIndex index;
  ASSERT_TRUE(index_of(pieced, data.size(), index));
  int read_only = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  PiecesOutcome unwritten = inflate_into(index, pieced.compressed.size(), 2, read_only);
  close(read_only);
  EXPECT_EQ(unwritten.result, PiecesResult::kWriteFailed);
  EXPECT_EQ(unwritten.write_error, EBADF);
  std::atomic<int> stop{1};
  PiecesOutcome stopped = inflate_into(index, pieced.compressed.size(), 2, -1, 0, &stop);
  EXPECT_EQ(stopped.result, PiecesResult::kInterrupted);
  // A check's pieces are inflated and summed, and written nowhere.
  PiecesOutcome checked = inflate_into(index, pieced.compressed.size(), 2, -1);
  EXPECT_EQ(checked.result, PiecesResult::kInflated);
  EXPECT_EQ(checked.crc, pieced.crc);
}

// Each piece counts as it is written, so that a progress line moves within
// one pieced entry: on one thread, an archive that ends inside the sixth
// piece counts the five before it.
TEST_F(PiecedFile, EachPieceCountsAsItIsWritten) {
  PiecedData pieced;
  ASSERT_TRUE(deflate_in_pieces(data, kSmallPiece, pieced));
  write_pieces(pieced.compressed);
  PieceIndex index;
  ASSERT_TRUE(index_of(pieced, data.size(), index));
  std::atomic<uint64_t> total{0};
  EntryCount cut_count(&total, data.size());
  PiecesOutcome cut = inflate_into(index, pieced.compressed.size(), 1, -1,
                                   kDataOffset + index.starts[5] + 10, nullptr, &cut_count);
  EXPECT_EQ(cut.result, PiecesResult::kUnusual);
  EXPECT_EQ(total.load(), 5 * kSmallPiece);
  // On several threads every piece counts, once.
  total = 0;
  EntryCount whole_count(&total, data.size());
  std::string output_path = scratch / "output";
  int output_fd = open(output_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(output_fd, 0);
  PiecesOutcome whole = inflate_into(index, pieced.compressed.size(), 3, output_fd, 0, nullptr,
                                     &whole_count);
  close(output_fd);
  EXPECT_EQ(whole.result, PiecesResult::kInflated);
  EXPECT_EQ(total.load(), data.size());
}

}  // namespace

namespace {

// Each file's piece index as the generator wrote it, checked as the
// launcher checks it: none, or one that fits.
struct FoundIndex {
  bool present = false;
  bool fits = false;
};

std::map<std::string, FoundIndex> indexes_in(const std::string& archive) {
  std::map<std::string, FoundIndex> found;
  unzFile zip = unzOpen64(archive.c_str());
  EXPECT_NE(zip, nullptr);
  for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
    unz_file_info64 info;
    char name[256] = {};
    std::vector<unsigned char> extra(65535);
    unzGetCurrentFileInfo64(zip, &info, name, sizeof name - 1, extra.data(), extra.size(),
                            nullptr, 0);
    extra.resize(info.size_file_extra);
    std::string field = std::string("\x64\x6c", 2);
    FoundIndex& index = found[name];
    index.present = std::search(extra.begin(), extra.end(), field.begin(), field.end()) !=
                    extra.end();
    PieceIndex pieces;
    index.fits = find_piece_index(extra.data(), extra.size(), info.compressed_size,
                                  info.uncompressed_size, pieces);
  }
  unzClose(zip);
  return found;
}

// Every file from two pieces on is pieced, whatever its size, and its
// index is one the launcher takes: text, and data that does not compress
// at all (the largest compressed pieces).
TEST(GeneratorPieces, EveryFileFromTwoPiecesOnHasAnIndexTheLauncherTakes) {
  TempDir work;
  std::string tree = work / "tree";
  mkdir(tree.c_str(), 0755);
  std::string noise(kLeastPiecedSize + 1000, '\0');
  uint64_t state = 99;
  for (char& byte : noise) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    byte = static_cast<char>(state >> 56);
  }
  write_file(tree + "/just_below", sample_data(kLeastPiecedSize - 1, kSampleSeed));
  write_file(tree + "/at_the_limit", sample_data(kLeastPiecedSize, kSampleSeed));
  write_file(tree + "/past_the_old_limit", std::string((16u << 20) + 1, 'x'));
  write_file(tree + "/noise", noise);
  std::string archive = work / "tree.zip";
  ASSERT_TRUE(zip_directory_tree(tree, archive, stderr));
  std::map<std::string, FoundIndex> found = indexes_in(archive);
  EXPECT_FALSE(found["just_below"].present);
  for (const char* name : {"at_the_limit", "past_the_old_limit", "noise"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(found[name].present);
    EXPECT_TRUE(found[name].fits);
  }
}

}  // namespace
