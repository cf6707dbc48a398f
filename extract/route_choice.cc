/*
 * Decides how an entry's data is read, from its recorded method, sizes and encryption. Both
 * may_be_pieced and plan_data_route pass through reads_directly, so an entry it refuses is neither
 * pieced nor planned for a direct route. The index that read_piece_index fills reaches
 * plan_data_route as a pointer, null for an entry without one.
 */
#include "extract/route_choice.h"

#include <zlib.h>

#include <vector>

#include "extract/extraction_worker.h"
#include "extract/route_buffer.h"

namespace {

bool within_whole_entry_limit(const ListedEntry& entry, const RouteLimits& limits) {
  return entry.compressed_size <= limits.whole_entry_limit &&
         entry.uncompressed_size <= limits.whole_entry_limit;
}

// Whether one of the extra fields is a piece index, fitting or not.
bool carries_piece_index(const std::vector<unsigned char>& extra) {
  // Each field is a little-endian id and length, two bytes each, then its data: a length of 5
  // moves at from 0 to 9. The subtraction cannot wrap, because a field running past the end
  // returns below.
  for (size_t at = 0; extra.size() - at >= 4;) {
    unsigned id = extra[at] | extra[at + 1] << 8;
    if (id == kPieceIndexId) return true;
    at += 4 + (extra[at + 2] | extra[at + 3] << 8);
    if (at > extra.size()) return false;
  }
  return false;
}

}  // namespace

bool reads_directly(bool direct_reads, uLong compression_method, bool encrypted,
                    ZPOS64_T compressed_size, ZPOS64_T uncompressed_size) {
  // Tested first, so that neither direct_reads being off nor a placeholder size sends Zstandard
  // data to the library.
  if (compression_method == kMethodZstd) return true;
  if (!direct_reads || encrypted || uncompressed_size == kZip64SizePlaceholder) return false;
  if (compression_method == Z_DEFLATED) return true;
  return compression_method == 0 && compressed_size == uncompressed_size;
}

bool may_be_pieced(const ListedEntry& entry, const RouteLimits& limits) {
  return reads_directly(limits.direct_reads, entry.compression_method, entry.encrypted,
                        entry.compressed_size, entry.uncompressed_size) &&
         (entry.compression_method == Z_DEFLATED || entry.compression_method == kMethodZstd) &&
         entry.extra_size != 0 &&
         entry.uncompressed_size >= kLeastPiecedSize;
}

PieceIndexRead read_piece_index(const ArchiveFile& file, const ListedEntry& entry,
                                PieceIndex& pieces) {
  std::vector<unsigned char> extra(entry.extra_size);
  unz64_file_pos position = entry.position;
  // Moves the shared handle to this entry and leaves it there.
  if (unzGoToFilePos64(file.handle, &position) != UNZ_OK ||
      unzGetCurrentFileInfo64(file.handle, nullptr, nullptr, 0, extra.data(),
                              static_cast<uLong>(extra.size()), nullptr, 0) != UNZ_OK) {
    return PieceIndexRead::kNone;
  }
  if (find_piece_index(extra.data(), extra.size(), entry.compressed_size,
                       entry.uncompressed_size, pieces)) {
    return PieceIndexRead::kFits;
  }
  return carries_piece_index(extra) ? PieceIndexRead::kUnfit : PieceIndexRead::kNone;
}

Route plan_data_route(const ListedEntry& entry, const PieceIndex* pieces,
                      const RouteLimits& limits, size_t& buffer_size) {
  buffer_size = 0;
  if (!reads_directly(limits.direct_reads, entry.compression_method, entry.encrypted,
                      entry.compressed_size, entry.uncompressed_size)) {
    return Route::kLibrary;
  }
  if (entry.compression_method == kMethodStored) return Route::kStored;
  // Pieces take the workers' buffers of one piece, whatever the entry's size.
  if (pieces != nullptr) return Route::kPieced;
  if (!within_whole_entry_limit(entry, limits)) return Route::kStream;
  // Compressed and inflated bytes share one buffer, one after the other: 1000 and 4000 bytes need
  // 5000.
  size_t size = static_cast<size_t>(entry.compressed_size + entry.uncompressed_size);
  // Small entries fit the copy buffer, which the whole route leaves unused.
  bool in_copy_buffer = size <= kCopyBufferSize;
  // Compares the rounded size, since that is what gets charged: a buffer above the whole budget
  // could never be granted. buffer_size stays 0 then.
  if (!in_copy_buffer && EntryBuffer::mapped_size(size, limits.pages) > limits.buffer_budget) {
    return Route::kStream;
  }
  buffer_size = size;
  return Route::kWhole;
}
