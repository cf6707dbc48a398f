// The ZIP format's constants that the launcher and the generator read
// beyond what the zip library hands out.
#pragma once

#include <cstddef>
#include <cstdint>

// A 32-bit size field holding this defers to the zip64 extra field; without
// one, the size is not known.
constexpr uint64_t kZip64SizePlaceholder = 0xFFFFFFFFu;

// The general-purpose flag bit of an encrypted entry.
constexpr unsigned long kEncryptedFlag = 1;

// The host of "version made by" (its high byte) whose external attributes
// hold a Unix mode in their high half.
constexpr unsigned long kHostUnix = 3;

// Compression methods.
constexpr unsigned long kMethodStored = 0;
constexpr unsigned long kMethodDeflated = 8;
// Zstandard frames; the zip library reads no such data, the launcher alone.
constexpr unsigned long kMethodZstd = 93;

// Record signatures and fixed sizes.
constexpr uint32_t kEndRecordSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndRecordSignature = 0x06064b50;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndRecordSize = 56;
constexpr uint64_t kCentralHeaderSize = 46;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr size_t kLocalHeaderSize = 30;

// Deflate turns one bit into at most 129 bytes (a copy of 258 bytes coded
// in two bits), so data holds at most this many bytes per compressed byte;
// the slack spares tiny entries any doubt.
constexpr uint64_t kMostDeflateRatio = 1032;
constexpr uint64_t kDeflateSlack = 258;
// A Zstandard block gives at most 128 KiB, and takes at least 4 bytes (an
// RLE block: its header and the byte): frames hold at most this many bytes
// per compressed byte.
constexpr uint64_t kMostZstdRatio = 32768;
