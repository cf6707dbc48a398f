// Compresses a file's data in pieces, a full flush after each but the last,
// with the index that lets the launcher inflate the pieces at once (see
// extract/piece_index.h).
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A deflated entry in memory: its raw stream, CRC, size and piece index
// (the whole extra field).
struct PiecedData {
  std::string compressed;
  uLong crc = 0;
  uint64_t size = 0;
  std::string index;
};

// Takes the data block by block, as it is read, and holds only the
// compressed stream and less than one piece of the data.
class PiecedDeflate {
 public:
  // At the best compression, as the generator packs every file.
  explicit PiecedDeflate(size_t piece_size);
  ~PiecedDeflate();
  PiecedDeflate(const PiecedDeflate&) = delete;
  PiecedDeflate& operator=(const PiecedDeflate&) = delete;

  // The next bytes of the data; false once zlib has failed.
  bool add(const char* data, size_t size);
  // The compressed bytes so far.
  size_t compressed_size() const { return out_.compressed.size(); }
  // Ends the stream with what is left: false when zlib failed, or the data
  // needs more pieces than an index can list.
  bool finish(PiecedData& out);

 private:
  bool deflate_piece(const char* data, size_t size, int flush);

  size_t piece_size_;
  z_stream stream_{};
  bool started_;
  bool failed_;
  std::string pending_;  // the data not yet compressed: at most one piece
  std::vector<uint64_t> starts_;
  PiecedData out_;
};

// The same for data in memory.
bool deflate_in_pieces(const std::string& data, size_t piece_size, PiecedData& out);
