#include "extract/entry_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "extract/entry_names.h"
#include "extract/output_files.h"

namespace {

constexpr uint32_t kEndRecordSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndRecordSignature = 0x06064b50;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndRecordSize = 56;
// How far back from the end the zip library looks for a signature.
constexpr size_t kSearchSpan = 0xffff;
constexpr ZPOS64_T kCentralHeaderSize = 46;
// The code the zip library gives a directory it cannot walk.
constexpr int kBadZipFile = UNZ_BADZIPFILE;

uint32_t little_endian_32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint64_t little_endian_64(const unsigned char* bytes) {
  return little_endian_32(bytes) | static_cast<uint64_t>(little_endian_32(bytes + 4)) << 32;
}

// The offset of the last signature in the tail; 0 when there is none.
uint64_t find_last_signature(const unsigned char* tail, size_t tail_size, uint64_t tail_start,
                             uint32_t signature) {
  for (size_t i = tail_size < 4 ? 0 : tail_size - 4 + 1; i-- > 0;) {
    if (little_endian_32(tail + i) == signature) return tail_start + i;
  }
  return 0;
}

// Reads at offset in the archive, which starts at base in the file.
bool read_archive_at(const ArchiveFile& file, unsigned char* buffer, size_t size,
                     uint64_t offset) {
  return read_archive_bytes(file.span, reinterpret_cast<char*>(buffer), size, offset);
}

// The zip64 end record's directory size, when a valid locator leads to one.
bool read_zip64_directory_size(const ArchiveFile& file, uint64_t locator, ZPOS64_T& size) {
  unsigned char bytes[kZip64EndRecordSize];
  if (!read_archive_at(file, bytes, kZip64LocatorSize, locator)) return false;
  if (little_endian_32(bytes + 4) != 0 || little_endian_32(bytes + 16) != 1) return false;
  uint64_t record = little_endian_64(bytes + 8);
  if (!read_archive_at(file, bytes, kZip64EndRecordSize, record)) return false;
  if (little_endian_32(bytes) != kZip64EndRecordSignature) return false;
  size = little_endian_64(bytes + 40);
  return true;
}

bool read_directory_size(const ArchiveFile& file, ZPOS64_T& size) {
  uint64_t archive_size = file.span.size;
  size_t tail_size = archive_size < kSearchSpan ? static_cast<size_t>(archive_size) : kSearchSpan;
  uint64_t tail_start = archive_size - tail_size;
  unsigned char tail[kSearchSpan];
  if (!read_archive_at(file, tail, tail_size, tail_start)) return false;
  uint64_t locator = find_last_signature(tail, tail_size, tail_start, kZip64LocatorSignature);
  if (locator != 0 && read_zip64_directory_size(file, locator, size)) return true;
  uint64_t record = find_last_signature(tail, tail_size, tail_start, kEndRecordSignature);
  unsigned char bytes[kEndRecordSize];
  if (record == 0 || !read_archive_at(file, bytes, kEndRecordSize, record)) return false;
  size = little_endian_32(bytes + 12);
  return true;
}

ZPOS64_T central_header_length(const unz_file_info64& info) {
  return kCentralHeaderSize + info.size_filename + info.size_file_extra + info.size_file_comment;
}

bool read_listed_entry(unzFile archive, EntryTimeCache& times, ListedEntry& entry,
                       ZPOS64_T& header_length, FILE* lines) {
  unz_file_info64 info;
  char name[kEntryNameBufferSize + 1] = {};
  int error = unzGetCurrentFileInfo64(archive, &info, name, kEntryNameBufferSize, nullptr, 0,
                                      nullptr, 0);
  if (error == UNZ_OK) error = unzGetFilePos64(archive, &entry.position);
  if (error != UNZ_OK) {
    std::fprintf(lines, "error %d with zipfile in unzGetCurrentFileInfo\n", error);
    return false;
  }
  entry.name = name;
  entry.stored_name_length = info.size_filename;
  entry.uncompressed_size = info.uncompressed_size;
  entry.compression_method = info.compression_method;
  entry.encrypted = (info.flag & kEncryptedFlag) != 0;
  entry.crc = info.crc;
  entry.version_made_by = info.version;
  entry.external_attributes = info.external_fa;
  entry.modified = times.seconds(info.dosDate, info.tmu_date);
  header_length = central_header_length(info);
  return true;
}

// The walked headers must fill exactly the directory the end record gives.
bool directory_ends_as_recorded(const ArchiveFile& file, const std::vector<ListedEntry>& entries,
                                ZPOS64_T last_header_length) {
  ZPOS64_T recorded_size = 0;
  if (!read_directory_size(file, recorded_size)) return false;
  if (entries.empty()) return recorded_size == 0;
  ZPOS64_T walked_size = entries.back().position.pos_in_zip_directory + last_header_length -
                         entries.front().position.pos_in_zip_directory;
  return walked_size == recorded_size;
}

}  // namespace

bool list_entries(const ArchiveFile& file, std::vector<ListedEntry>& entries, FILE* lines) {
  unzFile archive = file.handle;
  unz_global_info64 global;
  std::memset(&global, 0, sizeof global);
  int error = unzGetGlobalInfo64(archive, &global);
  if (error != UNZ_OK) {
    std::fprintf(lines, "error %d with zipfile in unzGetGlobalInfo \n", error);
    return true;
  }
  ZPOS64_T header_length = 0;
  EntryTimeCache times;
  for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
    if (i > 0 && (error = unzGoToNextFile(archive)) != UNZ_OK) {
      std::fprintf(lines, "error %d with zipfile in unzGoToNextFile\n", error);
      return false;
    }
    ListedEntry entry;
    if (!read_listed_entry(archive, times, entry, header_length, lines)) return false;
    entries.push_back(std::move(entry));
  }
  if (directory_ends_as_recorded(file, entries, header_length)) return true;
  std::fprintf(lines, "error %d with zipfile in unzGoToNextFile\n", kBadZipFile);
  return false;
}

bool records_symbolic_link(uLong version_made_by, uLong external_attributes) {
  constexpr uLong kHostUnix = 3;
  return (version_made_by >> 8) == kHostUnix && S_ISLNK(external_attributes >> 16);
}

bool is_supported_method(uLong method) { return method == 0 || method == Z_DEFLATED; }
