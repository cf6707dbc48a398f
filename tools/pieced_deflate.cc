#include "tools/pieced_deflate.h"

#include <minizip/zip.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "extract/piece_index.h"

bool deflate_in_pieces(const std::string& data, size_t piece_size, PiecedData& out) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  // Each flush adds a few bytes to what the stream may take.
  out.compressed.resize(compressBound(static_cast<uLong>(data.size())) +
                        64 * (data.size() / piece_size + 1));
  stream.next_out = reinterpret_cast<Bytef*>(&out.compressed[0]);
  stream.avail_out = static_cast<uInt>(out.compressed.size());
  std::vector<uint64_t> starts;
  bool ended = false;
  for (size_t at = 0; !ended; at += piece_size) {
    starts.push_back(stream.total_out);
    size_t piece = std::min(piece_size, data.size() - at);
    ended = at + piece == data.size();
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
    stream.avail_in = static_cast<uInt>(piece);
    int status = deflate(&stream, ended ? Z_FINISH : Z_FULL_FLUSH);
    if (status != (ended ? Z_STREAM_END : Z_OK) || stream.avail_in != 0) {
      deflateEnd(&stream);
      return false;
    }
  }
  out.compressed.resize(stream.total_out);
  deflateEnd(&stream);
  out.size = static_cast<uLong>(data.size());
  out.crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  out.index = encode_piece_index(static_cast<uint32_t>(piece_size), starts);
  return true;
}
