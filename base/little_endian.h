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

inline uint32_t little_endian_16(const unsigned char* bytes) {
  return static_cast<uint32_t>(read_little_endian(bytes, 2));
}

inline uint32_t little_endian_32(const unsigned char* bytes) {
  return static_cast<uint32_t>(read_little_endian(bytes, 4));
}

inline uint64_t little_endian_64(const unsigned char* bytes) { return read_little_endian(bytes, 8); }

// Appends value as count bytes, lowest first.
inline void append_little_endian(std::string& out, uint64_t value, size_t count) {
  for (size_t i = 0; i < count; ++i) out += static_cast<char>(value >> (8 * i) & 0xff);
}
