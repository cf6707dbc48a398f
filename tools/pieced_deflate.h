// Compresses a file's data in pieces, a full flush after each but the last,
// with the index that lets the launcher inflate the pieces at once (see
// extract/piece_index.h).
#pragma once

#include <zlib.h>

#include <cstddef>
#include <string>

// A deflated entry in memory: its raw stream, CRC, size and piece index
// (the whole extra field).
struct PiecedData {
  std::string compressed;
  uLong crc = 0;
  uLong size = 0;
  std::string index;
};

// At the best compression, as the generator packs every file. False when
// zlib fails.
bool deflate_in_pieces(const std::string& data, size_t piece_size, PiecedData& out);
