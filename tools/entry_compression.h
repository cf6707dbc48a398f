// How the generator compresses an entry's data: the method a package is
// made with, its level, and the compression of one entry or one piece of
// it. Every call depends on its input alone, so that entries and pieces
// compressed on any number of threads give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class Compression { kDeflate, kZstd, kStore };

struct CompressionChoice {
  Compression method = Compression::kDeflate;
  int level = 9;  // deflate's best, as every package was made before a choice was given
};

// The ZIP method number an entry compressed so is recorded with.
uint16_t zip_method(Compression method);
// "deflate", "zstd" or "store".
const char* compression_name(Compression method);
// The method of that name; false for another word.
bool find_compression(const std::string& name, Compression& method);

// Each method's levels: deflate 0-9, zstd 1-19, store none (both 0).
struct LevelRange {
  int least;
  int most;
};
LevelRange level_range(Compression method);
// The level a package is made with when none is given.
int default_level(Compression method);

// What a piece or an entry's data ends with. A piece that more pieces of the
// same entry follow ends, for deflate, on a full flush, so that it starts
// no reference to what comes after and the next starts on a byte of its
// own; the pieces together are one deflate stream. For zstd each piece is
// a frame of its own whatever follows it.
enum class PieceEnd { kMoreFollow, kLast };

// Compresses data, appending to out; false when the library fails. text:
// whether deflate took the data for text, which the zip library records in
// an entry's internal attributes; false for the other methods.
bool compress_piece(const CompressionChoice& choice, const char* data, size_t size,
                    PieceEnd end, std::string& out, bool& text);
