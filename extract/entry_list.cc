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

// The most entries, and the largest directory, an archive may have.
constexpr ZPOS64_T kMostListedEntries = 1000000;
constexpr ZPOS64_T kMostDirectoryBytes = 64ull << 20;
// How far back from the end the zip library looks for a signature.
constexpr size_t kSearchSpan = 0xffff;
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
  return read_archive_bytes(file, reinterpret_cast<char*>(buffer), size, offset);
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
                       ZPOS64_T& header_length, FILE* messages) {
  unz_file_info64 info;
  char name[kEntryNameBufferSize + 1] = {};
  int error = unzGetCurrentFileInfo64(archive, &info, name, kEntryNameBufferSize, nullptr, 0,
                                      nullptr, 0);
  if (error == UNZ_OK) error = unzGetFilePos64(archive, &entry.position);
  if (error != UNZ_OK) {
    std::fprintf(messages, "error %d with zipfile in unzGetCurrentFileInfo\n", error);
    return false;
  }
  entry.name = name;
  entry.stored_name_length = info.size_filename;
  entry.uncompressed_size = info.uncompressed_size;
  entry.compressed_size = info.compressed_size;
  entry.compression_method = info.compression_method;
  entry.encrypted = (info.flag & kEncryptedFlag) != 0;
  entry.crc = info.crc;
  entry.version_made_by = info.version;
  entry.external_attributes = info.external_fa;
  entry.extra_size = info.size_file_extra;
  entry.modified = times.seconds(info.dosDate, info.tmu_date);
  header_length = central_header_length(info);
  return true;
}

// The bytes of the directory that the listed headers fill.
ZPOS64_T walked_size(const std::vector<ListedEntry>& entries, ZPOS64_T last_header_length) {
  if (entries.empty()) return 0;
  return entries.back().position.pos_in_zip_directory + last_header_length -
         entries.front().position.pos_in_zip_directory;
}

// The listing and the plan hold every entry's record and name, so their
// memory grows with the directory: one beyond either bound is refused
// before it is walked.
bool directory_within_bounds(ZPOS64_T entry_count, ZPOS64_T directory_size, FILE* messages) {
  if (entry_count <= kMostListedEntries && directory_size <= kMostDirectoryBytes) return true;
  std::fprintf(messages,
               "error: the archive's central directory of %llu entries in %llu bytes is larger "
               "than the launcher unpacks (%llu entries, %llu MiB)\n",
               static_cast<unsigned long long>(entry_count),
               static_cast<unsigned long long>(directory_size),
               static_cast<unsigned long long>(kMostListedEntries),
               static_cast<unsigned long long>(kMostDirectoryBytes >> 20));
  return false;
}

}  // namespace

bool list_entries(const ArchiveFile& file, std::vector<ListedEntry>& entries, FILE* messages) {
  unzFile archive = file.handle;
  unz_global_info64 global;
  std::memset(&global, 0, sizeof global);
  int error = unzGetGlobalInfo64(archive, &global);
  if (error != UNZ_OK) {
    std::fprintf(messages, "error %d with zipfile in unzGetGlobalInfo \n", error);
    return true;
  }
  // Where the end record cannot be read again, the walk ends at the bound
  // and fails below.
  ZPOS64_T recorded_size = kMostDirectoryBytes + 1;
  bool size_known = read_directory_size(file, recorded_size);
  if (size_known && !directory_within_bounds(global.number_entry, recorded_size, messages)) {
    return false;
  }
  ZPOS64_T header_length = 0;
  EntryTimeCache times;
  // Headers that run past the recorded size end the walk at once.
  for (ZPOS64_T i = 0;
       i < global.number_entry && walked_size(entries, header_length) <= recorded_size; ++i) {
    if (i > 0 && (error = unzGoToNextFile(archive)) != UNZ_OK) {
      std::fprintf(messages, "error %d with zipfile in unzGoToNextFile\n", error);
      return false;
    }
    ListedEntry entry;
    if (!read_listed_entry(archive, times, entry, header_length, messages)) return false;
    entries.push_back(std::move(entry));
  }
  if (size_known && walked_size(entries, header_length) == recorded_size) return true;
  std::fprintf(messages, "error %d with zipfile in unzGoToNextFile\n", kBadZipFile);
  return false;
}

bool records_symbolic_link(uLong version_made_by, uLong external_attributes) {
  return (version_made_by >> 8) == kHostUnix && S_ISLNK(external_attributes >> 16);
}

bool is_supported_method(uLong method) {
  return method == kMethodStored || method == kMethodDeflated;
}
