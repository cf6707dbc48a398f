// The piece index: an extra field that the package generator writes into
// the central directory record of a large deflated entry. The generator
// compresses such an entry in pieces of kPieceSize bytes, ending each but
// the last with a full flush, so that every piece starts on a byte with no
// reference to the data before it. The stream stays one ordinary deflate
// stream for every other unzip; the launcher inflates the pieces at once on
// several threads. Other zip tools pass over the unknown field.
//
// Layout, little-endian: the field's id (2 bytes) and data size (2 bytes),
// then the data: a version byte (1), the piece size (4 bytes), and for each
// piece after the first, where its compressed bytes start (8 bytes),
// counted from the start of the entry's compressed data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t kPieceIndexId = 0x6c64;
constexpr uint8_t kPieceIndexVersion = 1;
constexpr uint32_t kPieceSize = 1u << 20;

struct PieceIndex {
  uint32_t piece_size = 0;
  // Where each piece's compressed bytes start; the first at 0.
  std::vector<uint64_t> starts;
};

// The whole extra field for these starts (the first, 0, left out).
std::string encode_piece_index(uint32_t piece_size, const std::vector<uint64_t>& starts);

// Finds the index among the extra fields and checks it against the entry's
// sizes: as many pieces as the inflated size needs, starts rising within
// the compressed size. False when there is none or it does not fit.
bool find_piece_index(const unsigned char* extra, size_t extra_size, uint64_t compressed_size,
                      uint64_t uncompressed_size, PieceIndex& index);
