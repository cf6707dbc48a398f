/*
 * Builds ZIP records as byte strings and writes them in archive order to a stdio stream. Each add
 * puts out a local header and its data, then keeps the entry with its offset; finish turns the
 * kept entries into the central directory and the end records. The running size ties the two
 * together, since it supplies both the entries' offsets and the directory's position, so finish
 * has to come once, after the last add.
 */
#include "tools/zip_records.h"

#include "base/little_endian.h"
#include "extract/zip_format.h"

namespace {

// Made on Unix, to ZIP 6.3, the version that names method 93.
constexpr uint16_t kVersion = 63;
constexpr uint16_t kMadeByUnix = (kHostUnix << 8) | kVersion;
constexpr uint64_t kMost32 = 0xffffffffu;
constexpr uint64_t kMost16 = 0xffffu;

void append16(std::string& out, uint64_t value) { append_little_endian(out, value, 2); }
void append32(std::string& out, uint64_t value) { append_little_endian(out, value, 4); }
void append64(std::string& out, uint64_t value) { append_little_endian(out, value, 8); }

// The fields a local header and a central record share, from the version
// needed to the extra field's length.
void append_common(std::string& out, const ZipEntryRecord& entry, size_t extra_size) {
  append16(out, kVersion);
  append16(out, 0);  // no flags: no encryption, no data descriptor
  append16(out, entry.method);
  append16(out, entry.dos_time);
  append16(out, entry.dos_date);
  append32(out, entry.crc);
  append32(out, entry.compressed_size);
  append32(out, entry.uncompressed_size);
  append16(out, entry.name.size());
  append16(out, extra_size);
}

std::string local_header(const ZipEntryRecord& entry) {
  std::string out;
  append32(out, kLocalHeaderSignature);
  append_common(out, entry, 0);
  return out + entry.name;
}

std::string central_record(const ZipEntryRecord& entry) {
  std::string out;
  append32(out, kCentralHeaderSignature);
  append16(out, kMadeByUnix);
  append_common(out, entry, entry.central_extra.size());
  append16(out, 0);  // comment length
  append16(out, 0);  // disk
  append16(out, 0);  // internal attributes
  append32(out, entry.external_attributes);
  append32(out, entry.local_header_offset);
  return out + entry.name + entry.central_extra;
}

// The zip64 end record and its locator, for a count beyond 16 bits.
std::string zip64_end_records(uint64_t count, uint64_t directory_size, uint64_t directory_at) {
  std::string out;
  append32(out, kZip64EndRecordSignature);
  // The 12 bytes left out are the 4-byte signature and this 8-byte field itself.
  append64(out, kZip64EndRecordSize - 12);  // the record's size after this field
  append16(out, kMadeByUnix);
  append16(out, kVersion);
  append32(out, 0);  // this disk
  append32(out, 0);  // the directory's disk
  append64(out, count);
  append64(out, count);
  append64(out, directory_size);
  append64(out, directory_at);
  append32(out, kZip64LocatorSignature);
  append32(out, 0);  // the zip64 end record's disk
  // The zip64 end record starts right where the directory ends.
  append64(out, directory_at + directory_size);
  append32(out, 1);  // disks
  return out;
}

std::string end_record(uint64_t count, uint64_t directory_size, uint64_t directory_at) {
  // 65534 entries are shown as they are; from 65535 on the field holds 0xffff, which sends a
  // reader to the zip64 count.
  uint64_t shown = count < kMost16 ? count : kMost16;
  std::string out;
  append32(out, kEndRecordSignature);
  append16(out, 0);
  append16(out, 0);
  append16(out, shown);
  append16(out, shown);
  append32(out, directory_size);
  append32(out, directory_at);
  append16(out, 0);  // no comment
  return out;
}

}  // namespace

// The size moves only after a complete write, so it stays the offset of the next record.
bool ZipRecordWriter::write(const std::string& bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size()) return false;
  size_ += bytes.size();
  return true;
}

bool ZipRecordWriter::add(ZipEntryRecord entry, const std::string& compressed) {
  std::string header = local_header(entry);
  // Tested before anything is written, so an entry refused here leaves the stream, the size and
  // the list as they were. 0xffffffff is refused too, being the zip64 marker in a 32-bit field.
  if (entry.compressed_size >= kMost32 || entry.uncompressed_size >= kMost32 ||
      size_ + header.size() + compressed.size() >= kMost32) {
    return false;
  }
  // The test above keeps this below 32 bits, so the cast loses nothing.
  entry.local_header_offset = static_cast<uint32_t>(size_);
  if (!write(header) || !write(compressed)) return false;
  entries_.push_back(std::move(entry));
  return true;
}

bool ZipRecordWriter::finish() {
  uint64_t directory_at = size_;
  for (const ZipEntryRecord& entry : entries_) {
    if (!write(central_record(entry))) return false;
  }
  uint64_t directory_size = size_ - directory_at;
  if (directory_at + directory_size >= kMost32) return false;
  if (entries_.size() >= kMost16 &&
      !write(zip64_end_records(entries_.size(), directory_size, directory_at))) {
    return false;
  }
  // Bytes may still sit in the stdio buffer; flushing brings a late write error into the result.
  return write(end_record(entries_.size(), directory_size, directory_at)) &&
         std::fflush(out_) == 0;
}

void dos_date_time(int year, int month, int day, int hour, int minute, int second,
                   uint16_t& dos_date, uint16_t& dos_time) {
  // 15 February 2024 comes in as month 1 and gives 44 << 9 | 2 << 5 | 15, or 0x584f.
  dos_date = static_cast<uint16_t>((year - 1980) << 9 | (month + 1) << 5 | day);
  // 13:45:31 gives 13 << 11 | 45 << 5 | 15, or 0x6daf, which reads back as 13:45:30.
  dos_time = static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}
