#include "extract/piece_inflation.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "extract/archive_file.h"

namespace {

constexpr size_t kMostHelpers = 3;

// An empty final stored block: BFINAL, BTYPE 00, up to the byte's end, then
// a length of 0 and its complement. Stored, so that it parses only where it
// starts on a byte, as the next piece does.
constexpr unsigned char kFinalBlock[kPieceGap] = {0x01, 0x00, 0x00, 0xff, 0xff};

// What the threads share: the entry, the next piece to take, and how the
// pieces went.
struct PieceWork {
  const PiecedEntry& entry;
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
};

bool write_at(int fd, const char* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t written = pwrite(fd, data, size, offset);
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
    offset += written;
  }
  return true;
}

size_t piece_count(const PiecedEntry& entry) { return entry.index->starts.size(); }

uint64_t inflated_length(const PiecedEntry& entry, size_t piece) {
  uint64_t start = static_cast<uint64_t>(piece) * entry.index->piece_size;
  return std::min<uint64_t>(entry.index->piece_size, entry.uncompressed_size - start);
}

bool inflate_piece(const PiecedEntry& entry, size_t piece, libdeflate_decompressor* decompressor) {
  const std::vector<uint64_t>& starts = entry.index->starts;
  uint64_t start = starts[piece];
  uint64_t end = piece + 1 < starts.size() ? starts[piece + 1] : entry.compressed_size;
  size_t length = static_cast<size_t>(end - start);
  char* in = entry.input + start + kPieceGap * piece;
  if (!read_archive_bytes(entry.archive, in, length, entry.data_offset + start)) return false;
  std::copy(kFinalBlock, kFinalBlock + kPieceGap, in + length);
  char* out = entry.output + static_cast<uint64_t>(piece) * entry.index->piece_size;
  size_t expected = static_cast<size_t>(inflated_length(entry, piece));
  // A piece before the last is one the stream goes on from: it must take
  // all of its bytes and end where the added block starts, with no final
  // block of its own. The last ends the stream itself, as a whole entry does.
  bool last = piece + 1 == starts.size();
  size_t given = last ? length : length + kPieceGap;
  size_t taken = 0;
  size_t inflated = 0;
  libdeflate_result result = libdeflate_deflate_decompress_ex(
      decompressor, in, given, out, expected, &taken, &inflated);
  if (result != LIBDEFLATE_SUCCESS || inflated != expected || (!last && taken != given)) {
    return false;
  }
  return entry.output_fd == -1 ||
         write_at(entry.output_fd, out, expected,
                  static_cast<off_t>(piece) * static_cast<off_t>(entry.index->piece_size));
}

void take_pieces(PieceWork& work, libdeflate_decompressor* decompressor) {
  for (;;) {
    size_t piece = work.next.fetch_add(1);
    if (piece >= piece_count(work.entry) || work.failed.load()) return;
    if (!inflate_piece(work.entry, piece, decompressor)) work.failed.store(true);
  }
}

void* piece_thread(void* shared) {
  PieceWork& work = *static_cast<PieceWork*>(shared);
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  if (decompressor == nullptr) return nullptr;  // the others take its share
  take_pieces(work, decompressor);
  libdeflate_free_decompressor(decompressor);
  return nullptr;
}

}  // namespace

bool inflate_pieces(const PiecedEntry& entry, libdeflate_decompressor* decompressor,
                    unsigned threads, uint32_t& crc) {
  PieceWork work{entry, {}, {}};
  pthread_t helpers[kMostHelpers];
  size_t wanted = std::min<size_t>(std::max(threads, 1u), piece_count(entry)) - 1;
  if (wanted > kMostHelpers) wanted = kMostHelpers;
  size_t started = 0;
  while (started < wanted && pthread_create(&helpers[started], nullptr, piece_thread, &work) == 0) {
    ++started;
  }
  take_pieces(work, decompressor);
  for (size_t i = 0; i < started; ++i) pthread_join(helpers[i], nullptr);
  if (work.failed.load() || work.next.load() < piece_count(entry)) return false;
  // One pass over the whole once every piece is in (about a millisecond for
  // 10 MB): combining the pieces' own CRCs would take zlib's combining code
  // into every package, which has no room left for it.
  crc = libdeflate_crc32(0, entry.output, static_cast<size_t>(entry.uncompressed_size));
  return true;
}
