#include "extract/listed_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/little_endian.h"
#include "base/memory_lines.h"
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

// Where the zip library finds the end of the central directory: the Zip64
// end record when a valid locator leads to one, else the end record.
struct DirectoryEnd {
  ZPOS64_T size = 0;    // of the central directory, as recorded
  uint64_t record = 0;  // where the record lies in the archive
};

bool read_zip64_directory_end(const ArchiveFile& file, uint64_t locator, DirectoryEnd& end) {
  unsigned char bytes[kZip64EndRecordSize];
  if (!read_archive_at(file, bytes, kZip64LocatorSize, locator)) return false;
  if (little_endian_32(bytes + 4) != 0 || little_endian_32(bytes + 16) != 1) return false;
  uint64_t record = little_endian_64(bytes + 8);
  if (!read_archive_at(file, bytes, kZip64EndRecordSize, record)) return false;
  if (little_endian_32(bytes) != kZip64EndRecordSignature) return false;
  end.size = little_endian_64(bytes + 40);
  end.record = record;
  return true;
}

bool read_directory_end(const ArchiveFile& file, DirectoryEnd& end) {
  uint64_t archive_size = file.span.size;
  size_t tail_size = archive_size < kSearchSpan ? static_cast<size_t>(archive_size) : kSearchSpan;
  uint64_t tail_start = archive_size - tail_size;
  unsigned char tail[kSearchSpan];
  if (!read_archive_at(file, tail, tail_size, tail_start)) return false;
  uint64_t locator = find_last_signature(tail, tail_size, tail_start, kZip64LocatorSignature);
  if (locator != 0 && read_zip64_directory_end(file, locator, end)) return true;
  uint64_t record = find_last_signature(tail, tail_size, tail_start, kEndRecordSignature);
  unsigned char bytes[kEndRecordSize];
  if (record == 0 || !read_archive_at(file, bytes, kEndRecordSize, record)) return false;
  end.size = little_endian_32(bytes + 12);
  end.record = record;
  return true;
}

// Where the zip library finds the entry's local header: the record's own
// offset field, shifted by the bytes found ahead of the central directory's
// recorded place, as the library shifts every offset. The library takes no
// value from a record's Zip64 extra field, sizes or offset (the tests pin
// this down), so neither is one taken here; a record read back with other
// sizes than the library's leaves the header unknown.
void locate_local_header(const ArchiveFile& file, uint64_t shift, ListedEntry& entry) {
  entry.local_header = kNoLocalHeader;
  unsigned char header[kCentralHeaderSize];
  if (!read_archive_at(file, header, sizeof header, entry.position.pos_in_zip_directory + shift) ||
      little_endian_32(header) != kCentralHeaderSignature ||
      little_endian_32(header + 20) != entry.compressed_size ||
      little_endian_32(header + 24) != entry.uncompressed_size) {
    return;
  }
  uint64_t offset = little_endian_32(header + 42);
  if (offset <= UINT64_MAX - shift) entry.local_header = offset + shift;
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
  // By its recorded length: a NUL byte inside is the name's, not its end.
  entry.name.assign(name, std::min<size_t>(info.size_filename, kEntryNameBufferSize));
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

// The local headers' fixed parts, in the order they lie in the archive.
// Headers close together, as those of small entries are, come in one read
// of the bytes from the first to the last: a read costs about as much as
// copying a few kilobytes, and a read apiece made a check of 20,000 small
// entries a third slower.
class LocalHeaders {
 public:
  // order: the entries with a local header, by its offset.
  LocalHeaders(const ArchiveFile& file, const std::vector<ListedEntry>& entries,
               const std::vector<size_t>& order)
      : file_(file), entries_(entries), order_(order) {}

  // The fixed part of the k-th header in order, asked for in order; null
  // when the archive ends before it.
  const unsigned char* at(size_t k) {
    uint64_t offset = offset_of(k);
    if (offset < start_ || offset - start_ + kLocalHeaderSize > bytes_.size()) read_from(k);
    if (offset < start_ || offset - start_ + kLocalHeaderSize > bytes_.size()) return nullptr;
    return bytes_.data() + (offset - start_);
  }

 private:
  // Bytes read past between two headers, and the most one read takes.
  static constexpr uint64_t kMostGap = 4 << 10;
  static constexpr uint64_t kMostRead = 256 << 10;

  uint64_t offset_of(size_t k) const { return entries_[order_[k]].local_header; }

  // The k-th header and those that follow it closely; one alone where the
  // archive ends before them.
  void read_from(size_t k) {
    uint64_t start = offset_of(k);
    uint64_t end = start + kLocalHeaderSize;
    for (size_t next = k + 1; next < order_.size(); ++next) {
      uint64_t offset = offset_of(next);
      if (offset > end + kMostGap || offset + kLocalHeaderSize - start > kMostRead) break;
      end = std::max(end, offset + kLocalHeaderSize);
    }
    start_ = start;
    bytes_.resize(static_cast<size_t>(end - start));
    if (read_archive_at(file_, bytes_.data(), bytes_.size(), start)) return;
    bytes_.resize(kLocalHeaderSize);
    if (!read_archive_at(file_, bytes_.data(), bytes_.size(), start)) bytes_.clear();
  }

  const ArchiveFile& file_;
  const std::vector<ListedEntry>& entries_;
  const std::vector<size_t>& order_;
  uint64_t start_ = 0;
  std::vector<unsigned char> bytes_;
};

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
  DirectoryEnd end;
  end.size = kMostDirectoryBytes + 1;
  bool size_known = read_directory_end(file, end);
  if (size_known && !directory_within_bounds(global.number_entry, end.size, messages)) {
    return false;
  }
  ZPOS64_T header_length = 0;
  uint64_t shift = 0;
  EntryTimeCache times;
  // Headers that run past the recorded size end the walk at once.
  for (ZPOS64_T i = 0;
       i < global.number_entry && walked_size(entries, header_length) <= end.size; ++i) {
    if (i > 0 && (error = unzGoToNextFile(archive)) != UNZ_OK) {
      std::fprintf(messages, "error %d with zipfile in unzGoToNextFile\n", error);
      return false;
    }
    ListedEntry entry;
    if (!read_listed_entry(archive, times, entry, header_length, messages)) return false;
    // The first record lies where the end record says the directory starts.
    if (i == 0) shift = end.record - (entry.position.pos_in_zip_directory + end.size);
    if (size_known) locate_local_header(file, shift, entry);
    entries.push_back(std::move(entry));
  }
  if (size_known && walked_size(entries, header_length) == end.size) return true;
  std::fprintf(messages, "error %d with zipfile in unzGoToNextFile\n", kBadZipFile);
  return false;
}

ListedArchive::~ListedArchive() {
  if (file.handle != nullptr) unzClose(file.handle);
}

ListedArchive::ListedArchive(ListedArchive&& other) noexcept { *this = std::move(other); }

ListedArchive& ListedArchive::operator=(ListedArchive&& other) noexcept {
  if (this == &other) return *this;
  if (file.handle != nullptr) unzClose(file.handle);
  source = std::move(other.source);
  file = other.file;
  other.file = ArchiveFile();
  opened = other.opened;
  listed = other.listed;
  listing_failure = std::move(other.listing_failure);
  entries = std::move(other.entries);
  return *this;
}

ListedArchive list_archive(const ArchiveSource& source) {
  ListedArchive archive;
  archive.source = source;
  archive.file = open_archive_file(source);
  archive.opened = archive.file.handle != nullptr;
  if (!archive.opened) return archive;
  // Held for the extraction, which prints them where it would have listed.
  MemoryLines lines;
  if (lines.file() != nullptr) {
    archive.listed = list_entries(archive.file, archive.entries, lines.file());
    archive.listing_failure = lines.take();
  }
  if (!archive.listed) archive.entries.clear();
  return archive;
}

std::vector<EntryExtent> read_entry_extents(const ArchiveFile& file,
                                            const std::vector<ListedEntry>& entries) {
  std::vector<EntryExtent> extents(entries.size());
  std::vector<size_t> order;
  order.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].local_header != kNoLocalHeader) order.push_back(i);
  }
  std::sort(order.begin(), order.end(), [&entries](size_t a, size_t b) {
    return entries[a].local_header < entries[b].local_header;
  });
  LocalHeaders headers(file, entries, order);
  for (size_t k = 0; k < order.size(); ++k) {
    const ListedEntry& entry = entries[order[k]];
    const unsigned char* header = headers.at(k);
    if (header == nullptr || little_endian_32(header) != kLocalHeaderSignature) continue;
    // The library finds the data behind the local name and extra field.
    uint64_t fixed_and_names = kLocalHeaderSize + little_endian_16(header + 26) +
                               little_endian_16(header + 28);
    // A length past what 64 bits can reach ends there.
    uint64_t room = UINT64_MAX - entry.local_header;
    uint64_t length = entry.compressed_size < room - std::min(fixed_and_names, room)
                          ? fixed_and_names + entry.compressed_size
                          : room;
    extents[order[k]] = {entry.local_header, entry.local_header + length};
  }
  return extents;
}

bool records_symbolic_link(uLong version_made_by, uLong external_attributes) {
  return (version_made_by >> 8) == kHostUnix && S_ISLNK(external_attributes >> 16);
}

std::string method_name(uLong method) {
  switch (method) {
    case kMethodStored: return "stored";
    case kMethodDeflated: return "deflate";
    case kMethodZstd: return "zstd";
    default: return std::to_string(method);
  }
}

bool is_supported_method(uLong method) {
  return method == kMethodStored || method == kMethodDeflated || method == kMethodZstd;
}
