/*
 * Writes the piece index as one extra field and reads it back from a run of such fields. The
 * reader checks every size and start before it returns true; after false, the index may be partly
 * filled and must not be used.
 */
#include "extract/piece_index.h"

#include "base/little_endian.h"

namespace {

constexpr size_t kFieldHeader = 4;
constexpr size_t kIndexHeader = 5;  // version and piece size

}  // namespace

std::string encode_piece_index(uint32_t piece_size, const std::vector<uint64_t>& starts) {
  std::string data;
  append_little_endian(data, kPieceIndexVersion, 1);
  append_little_endian(data, piece_size, 4);
  for (size_t i = 1; i < starts.size(); ++i) append_little_endian(data, starts[i], 8);
  std::string field;
  append_little_endian(field, kPieceIndexId, 2);
  // Two bytes hold the size up to kMostPieces: 8000 pieces take 5 + 7999 * 8 = 63997 bytes.
  append_little_endian(field, data.size(), 2);
  return field + data;
}

bool find_piece_index(const unsigned char* extra, size_t extra_size, uint64_t compressed_size,
                      uint64_t uncompressed_size, PieceIndex& index) {
  size_t at = 0;
  // The size check below keeps at within extra_size, so this subtraction cannot wrap.
  while (extra_size - at >= kFieldHeader) {
    uint64_t id = read_little_endian(extra + at, 2);
    size_t size = static_cast<size_t>(read_little_endian(extra + at + 2, 2));
    const unsigned char* data = extra + at + kFieldHeader;
    if (size > extra_size - at - kFieldHeader) return false;
    at += kFieldHeader + size;
    if (id != kPieceIndexId) continue;
    if (size < kIndexHeader || (size - kIndexHeader) % 8 != 0 || data[0] != kPieceIndexVersion) {
      return false;
    }
    index.piece_size = static_cast<uint32_t>(read_little_endian(data + 1, 4));
    size_t pieces = (size - kIndexHeader) / 8 + 1;
    // The zero test must precede the division, which rounds up: 2.5 MiB in 1 MiB pieces needs 3.
    if (index.piece_size == 0 || index.piece_size > kPieceSize ||
        (uncompressed_size + index.piece_size - 1) / index.piece_size != pieces) {
      return false;
    }
    index.starts.assign(1, 0);
    for (size_t i = 1; i < pieces; ++i) {
      uint64_t start = read_little_endian(data + kIndexHeader + 8 * (i - 1), 8);
      // Testing for a rising start first keeps the subtraction after it from wrapping.
      if (start <= index.starts.back() || start >= compressed_size ||
          start - index.starts.back() > kMostCompressedPiece) {
        return false;
      }
      index.starts.push_back(start);
    }
    return compressed_size - index.starts.back() <= kMostCompressedPiece;
  }
  return false;
}
