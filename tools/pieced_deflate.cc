#include "tools/pieced_deflate.h"

#include <minizip/zip.h>

#include <algorithm>
#include <utility>

#include "extract/piece_index.h"

PiecedDeflate::PiecedDeflate(size_t piece_size) : piece_size_(piece_size) {
  started_ = deflateInit2(&stream_, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL,
                          Z_DEFAULT_STRATEGY) == Z_OK;
  failed_ = !started_;
  out_.crc = crc32(0, nullptr, 0);
}

PiecedDeflate::~PiecedDeflate() {
  if (started_) deflateEnd(&stream_);
}

// One piece into the stream, ended with a full flush, or with the stream's
// end for the last.
bool PiecedDeflate::deflate_piece(const char* data, size_t size, int flush) {
  starts_.push_back(out_.compressed.size());
  // Each flush adds a few bytes to what the piece may take.
  size_t room = compressBound(static_cast<uLong>(size)) + 64;
  size_t at = out_.compressed.size();
  out_.compressed.resize(at + room);
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream_.avail_in = static_cast<uInt>(size);
  stream_.next_out = reinterpret_cast<Bytef*>(&out_.compressed[at]);
  stream_.avail_out = static_cast<uInt>(room);
  int status = deflate(&stream_, flush);
  out_.compressed.resize(at + room - stream_.avail_out);
  return status == (flush == Z_FINISH ? Z_STREAM_END : Z_OK) && stream_.avail_in == 0;
}

bool PiecedDeflate::add(const char* data, size_t size) {
  if (failed_) return false;
  out_.crc = crc32(out_.crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size));
  out_.size += size;
  // A full piece is flushed only once more data follows it: the last piece
  // ends the stream instead.
  while (size > 0) {
    if (pending_.size() == piece_size_) {
      failed_ = !deflate_piece(pending_.data(), pending_.size(), Z_FULL_FLUSH);
      if (failed_) return false;
      pending_.clear();
    }
    size_t taken = std::min(size, piece_size_ - pending_.size());
    pending_.append(data, taken);
    data += taken;
    size -= taken;
  }
  return true;
}

bool PiecedDeflate::finish(PiecedData& out) {
  if (failed_ || !deflate_piece(pending_.data(), pending_.size(), Z_FINISH) ||
      starts_.size() > kMostPieces) {
    return false;
  }
  out_.index = encode_piece_index(static_cast<uint32_t>(piece_size_), starts_);
  out = std::move(out_);
  return true;
}

bool deflate_in_pieces(const std::string& data, size_t piece_size, PiecedData& out) {
  PiecedDeflate deflate(piece_size);
  return deflate.add(data.data(), data.size()) && deflate.finish(out);
}
