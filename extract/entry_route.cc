#include "extract/entry_route.h"

#include <zlib.h>

#include <vector>

#include "extract/entry_list.h"
#include "extract/piece_inflation.h"

namespace {

// Data that may be read straight from the file: deflated, or stored with
// equal sizes, neither encrypted (which goes the library's way, as it always
// failed) nor sized by a placeholder.
bool readable_directly(const EntryWorker& worker, const unz_file_info64& info) {
  if (worker.archive_span.fd < 0 || (info.flag & kEncryptedFlag) != 0 ||
      info.uncompressed_size == kZip64SizePlaceholder) {
    return false;
  }
  if (info.compression_method == Z_DEFLATED) return true;
  return info.compression_method == 0 && info.compressed_size == info.uncompressed_size;
}

// Whether the deflated data may be read whole and inflated in one call.
bool fits_whole(const EntryWorker& worker, const unz_file_info64& info) {
  return readable_directly(worker, info) && info.compression_method == Z_DEFLATED &&
         info.uncompressed_size <= worker.whole_entry_limit &&
         info.compressed_size <= worker.whole_entry_limit;
}

// The entry's piece index, read from its central directory record. Only
// an entry of two pieces or more has one worth reading.
bool read_piece_index(unzFile archive, const unz_file_info64& info, PieceIndex& pieces) {
  if (info.size_file_extra == 0 || info.uncompressed_size < 2 * kPieceSize) return false;
  std::vector<unsigned char> extra(info.size_file_extra);
  return unzGetCurrentFileInfo64(archive, nullptr, nullptr, 0, extra.data(),
                                 static_cast<uLong>(extra.size()), nullptr, 0) == UNZ_OK &&
         find_piece_index(extra.data(), extra.size(), info.compressed_size,
                          info.uncompressed_size, pieces);
}

// Compressed and inflated bytes, with the gaps behind the pieces.
size_t whole_size_of(bool whole, const unz_file_info64& info, const PieceIndex* pieces) {
  if (!whole) return 0;
  size_t size = static_cast<size_t>(info.compressed_size + info.uncompressed_size);
  if (pieces != nullptr) size += kPieceGap * pieces->starts.size();
  return size;
}

}  // namespace

bool InflateBudget::reserve(size_t bytes) {
  size_t available = available_.load();
  while (available >= bytes) {
    if (available_.compare_exchange_weak(available, available - bytes)) return true;
  }
  return false;
}

// Small entries fit the copy buffer, which the whole way leaves unused.
EntryRoute::EntryRoute(const EntryWorker& worker, const unz_file_info64& info)
    : whole_(fits_whole(worker, info)),
      pieced_(whole_ && read_piece_index(worker.archive, info, pieces_)),
      whole_size_(whole_size_of(whole_, info, pieced_ ? &pieces_ : nullptr)),
      in_copy_buffer_(whole_ && whole_size_ <= kCopyBufferSize),
      share_(*worker.budget,
             in_copy_buffer_ ? 0 : EntryBuffer::mapped_size(whole_size_, worker.pages)),
      whole_buffer_(share_.granted() ? whole_size_ : 0, worker.pages),
      buffer_(in_copy_buffer_ ? worker.copy_buffer : whole_buffer_.bytes()),
      way_(buffer_ != nullptr                    ? DataWay::kWhole
           : readable_directly(worker, info) ? DataWay::kDirect
                                             : DataWay::kLibrary) {}
