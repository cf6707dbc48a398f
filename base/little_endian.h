// Little-endian numbers, as ZIP records, piece indexes and minisign's key
// files hold them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The number in the count bytes at bytes, lowest first (count at most 8).
inline uint64_t read_little_endian(const unsigned char* bytes, size_t count) {
  uint64_t value = 0;
  for (size_t i = count; i > 0; --i) value = value << 8 | bytes[i - 1];
  return value;
}

// The fixed widths spell out their bytes rather than call the loop above:
// the end record's search reads a number at every byte of the last 64 KiB,
// and this way the compiler turns each into one load even at -Os.
inline uint32_t little_endian_16(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8;
}

inline uint32_t little_endian_32(const unsigned char* bytes) {
  return little_endian_16(bytes) | little_endian_16(bytes + 2) << 16;
}

inline uint64_t little_endian_64(const unsigned char* bytes) {
  return little_endian_32(bytes) | static_cast<uint64_t>(little_endian_32(bytes + 4)) << 32;
}

// Appends value as count bytes, lowest first.
inline void append_little_endian(std::string& out, uint64_t value, size_t count) {
  for (size_t i = 0; i < count; ++i) out += static_cast<char>(value >> (8 * i) & 0xff);
}
