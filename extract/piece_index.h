// The piece index: an extra field that the package generator writes into
// the central directory record of a large deflated entry. The generator
// compresses such an entry in pieces of kPieceSize bytes, ending each but
// the last with a full flush, so that every piece starts on a byte with no
// reference to the data before it. The stream stays one ordinary deflate
// stream for every other unzip; the launcher inflates the pieces at once on
// several threads, each piece straight into its place in the output file.
// Other zip tools pass over the unknown field. A Zstandard entry (method
// 93) carries the same field: each of its pieces is one frame of its own.
//
// The limits below are shared by both sides: every entry the generator
// pieces is one the launcher inflates in pieces.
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

// The pieces the generator makes, and the largest the launcher takes: each
// of its threads holds one inflated piece and one compressed piece at a
// time, whatever the entry's size.
constexpr uint32_t kPieceSize = 1u << 20;
// What one piece may take compressed: deflate's bound for data that does
// not compress (stored blocks), with room for the flush behind it.
constexpr uint64_t kMostCompressedPiece = kPieceSize + kPieceSize / 64 + 64;
// Files from two pieces on are pieced; smaller ones gain nothing and are
// inflated whole in one call, which also takes the launcher no more memory
// than two pieces. A deflated entry of this size or more without an index
// (made by another zip tool) streams through a fixed buffer.
constexpr uint64_t kLeastPiecedSize = 2 * uint64_t{kPieceSize};
// As many pieces as the index's extra field can list, with room left in
// the record for the fields a large entry carries beside it (zip64 sizes).
// Larger files stream.
constexpr uint64_t kMostPieces = 8000;

struct PieceIndex {
  uint32_t piece_size = 0;
  // Where each piece's compressed bytes start; the first at 0.
  std::vector<uint64_t> starts;
};

// The whole extra field for these starts (the first, 0, left out).
std::string encode_piece_index(uint32_t piece_size, const std::vector<uint64_t>& starts);

// Finds the index among the extra fields and checks it against the entry's
// sizes: pieces of at most kPieceSize, as many as the inflated size needs,
// starts rising within the compressed size, no piece longer compressed than
// kMostCompressedPiece. False when there is none or it does not fit.
bool find_piece_index(const unsigned char* extra, size_t extra_size, uint64_t compressed_size,
                      uint64_t uncompressed_size, PieceIndex& index);
