// The route of one file entry's data, planned from its central directory
// record.
#pragma once

#include <minizip/unzip.h>

#include <cstddef>

#include "base/page_sizes.h"
#include "extract/archive_file.h"
#include "extract/listed_archive.h"
#include "extract/piece_index.h"

// The way an entry's data goes from the archive to its output. Whatever a
// route meets that is unusual (a short read, a stream that does not end at
// the recorded size, a buffer that cannot be had) empties the output and
// replays the entry through the zip library, whose messages and codes are
// the reference.
enum class Route : unsigned char {
  kDirectory,      // a directory entry: made ahead by the directory step, else as it comes
  kStored,         // copied straight from the archive file, in blocks
  kStream,         // inflated straight from the archive file through zlib (or zstd), in blocks
  kWhole,          // read whole and inflated in one call, in buffer_size bytes (streamed
                   // when the shared budget has too few of them left)
  kPieced,         // read and inflated piece by piece by its index, on all the workers
  kLibrary,        // read and inflated by the zip library: data the launcher does not read itself
  kFailsAtOutput,  // its data is opened, then its output is refused or cannot be had
  kFailsAhead,     // fails before its data is opened, with the plan's failure_lines
};

struct RouteLimits {
  bool direct_reads = true;      // else every entry goes the library's way
  size_t whole_entry_limit = 0;  // larger deflated entries stream
  size_t buffer_budget = 0;      // what all the workers' whole-entry buffers may map at once
  PageSizes pages;               // whole-entry buffers are mapped in these
};

// Data that the launcher reads straight from the archive file: deflated, or
// stored with equal sizes, neither encrypted (which goes the library's way,
// as it always failed) nor sized by a placeholder; and Zstandard always, as
// the library cannot read it at all.
bool reads_directly(bool direct_reads, uLong compression_method, bool encrypted,
                    ZPOS64_T compressed_size, ZPOS64_T uncompressed_size);

// Whether the entry may be pieced: deflated or Zstandard, read straight
// from the file, of the size the generator pieces. Only then is its index
// worth reading.
bool may_be_pieced(const ListedEntry& entry, const RouteLimits& limits);

enum class PieceIndexRead {
  kNone,    // the record carries no piece index
  kFits,    // one that fits the entry's sizes, now in pieces
  kUnfit,   // one that does not fit: bad input, left to the library
};

// The entry's piece index from its central directory record.
PieceIndexRead read_piece_index(const ArchiveFile& file, const ListedEntry& entry,
                                PieceIndex& pieces);

// The route of a file entry whose output may be opened; pieces is its
// index, when it has one. buffer_size is set for kWhole.
Route plan_data_route(const ListedEntry& entry, const PieceIndex* pieces,
                      const RouteLimits& limits, size_t& buffer_size);
