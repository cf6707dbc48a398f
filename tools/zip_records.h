// Writes a ZIP archive's records itself: each entry's local header and
// data, then the central directory and the end record. The zip library
// writes only the methods it compresses itself, and none of them is
// Zstandard; this writer takes data compressed by any method.
//
// The archive stays below 4 GiB (a package's attachment length is 32-bit),
// so sizes and offsets fit the 32-bit fields; only an archive of 65535
// entries or more takes the zip64 end records, whose count has room for it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One entry as its headers record it.
struct ZipEntryRecord {
  std::string name;
  uint16_t method = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint32_t crc = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint32_t external_attributes = 0;  // the Unix mode in the high half
  std::string central_extra;         // extra fields of the central record only
  uint32_t local_header_offset = 0;  // set by the writer
};

class ZipRecordWriter {
 public:
  // Writes to out, which stays the caller's to close.
  explicit ZipRecordWriter(FILE* out) : out_(out) {}

  // The entry's local header, then its compressed data. False when the
  // write fails or the archive would reach 4 GiB.
  bool add(ZipEntryRecord entry, const std::string& compressed);
  // The central directory and the end records; false when a write fails.
  bool finish();
  // Bytes written so far.
  uint64_t size() const { return size_; }

 private:
  bool write(const std::string& bytes);

  FILE* out_;
  uint64_t size_ = 0;
  std::vector<ZipEntryRecord> entries_;
};

// The DOS date and time, to the even second, as ZIP records hold them, of
// a time from 1980 on: the year in full, the month from 0, the day from 1.
void dos_date_time(int year, int month, int day, int hour, int minute, int second,
                   uint16_t& dos_date, uint16_t& dos_time);
