/*
 * Cuts a buffer into pieces, compresses them one after another into a single stream, and records
 * where each begins for the index.
 */
#include "tools/pieced_deflate.h"

#include <algorithm>
#include <vector>

#include "extract/piece_index.h"
#include "tools/entry_compression.h"

bool deflate_in_pieces(const std::string& data, size_t piece_size, PiecedData& out) {
  const CompressionChoice best{Compression::kDeflate, Z_BEST_COMPRESSION};
  std::vector<uint64_t> starts;
  out = PiecedData();
  size_t at = 0;
  // Runs once even for empty data, giving one empty last piece. With 10 bytes and piece_size 4 the
  // pieces are 4, 4 and 2.
  do {
    size_t size = std::min(piece_size, data.size() - at);
    PieceEnd end = at + size == data.size() ? PieceEnd::kLast : PieceEnd::kMoreFollow;
    bool text;
    starts.push_back(out.compressed.size());
    if (!compress_piece(best, data.data() + at, size, end, out.compressed, text)) return false;
    at += size;
  } while (at < data.size());
  if (starts.size() > kMostPieces) return false;
  out.crc = crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()),
                    data.size());
  out.size = data.size();
  out.index = encode_piece_index(static_cast<uint32_t>(piece_size), starts);
  return true;
}
