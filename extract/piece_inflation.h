// Inflates an entry that was compressed in pieces (see piece_index.h) on
// several threads at once: each reads its pieces straight from the archive
// file and inflates them with a decompressor of its own.
#pragma once

#include <libdeflate.h>

#include <cstddef>
#include <cstdint>

#include "extract/archive_file.h"
#include "extract/piece_index.h"

// Where the pieces come from and go to. Piece i's compressed bytes are read
// to input + its start + kPieceGap * i: the bytes behind each piece take an
// empty final block, which makes it a stream of its own.
struct PiecedEntry {
  const PieceIndex* index = nullptr;
  ArchiveSpan archive;
  uint64_t data_offset = 0;  // of the entry's compressed data in the archive
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  char* input = nullptr;   // compressed_size + kPieceGap * pieces bytes
  char* output = nullptr;  // uncompressed_size bytes
  // Where each piece is written at its place as soon as it is inflated, so
  // that writing overlaps inflating; -1: not written.
  int output_fd = -1;
};

constexpr size_t kPieceGap = 5;

// Inflates (and writes) every piece, on this thread (with its decompressor)
// and up to threads - 1 more. True when each piece read whole, inflated to
// exactly its share of the size and was written; crc is then the CRC-32 of
// all the output. After false, pieces may have been written.
bool inflate_pieces(const PiecedEntry& entry, libdeflate_decompressor* decompressor,
                    unsigned threads, uint32_t& crc);
