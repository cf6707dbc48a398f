// Deflates data in memory in pieces, as the generator packs large files: a
// full flush after each piece but the last, with the index that lets the
// launcher inflate the pieces at once (see extract/piece_index.h).
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

// A deflated entry in memory: its raw stream, CRC, size and piece index
// (the whole extra field).
struct PiecedData {
  std::string compressed;
  uLong crc = 0;
  uint64_t size = 0;
  std::string index;
};

// At deflate's best level; false when zlib fails, or the data needs more
// pieces than an index can list.
bool deflate_in_pieces(const std::string& data, size_t piece_size, PiecedData& out);
