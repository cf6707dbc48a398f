#include "tools/directory_zipper.h"

#include <sys/stat.h>

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "extract/piece_index.h"
#include "tools/directory_walk.h"
#include "tools/generator_messages.h"
#include "tools/pieced_deflate.h"

namespace {

constexpr unsigned long kMadeByUnix = (3u << 8) | 20u;  // host Unix, ZIP 2.0
constexpr unsigned long kDosDirectoryAttribute = 0x10;

// ZIP times are broken-down times from 1980 on; earlier ones are clamped
// rather than wrapped.
tm_zip zip_time(time_t seconds, const ZipSettings& settings) {
  struct tm broken = {};
  if (settings.has_source_date_epoch) {
    time_t clamped = std::min(seconds, settings.source_date_epoch);
    gmtime_r(&clamped, &broken);
  } else {
    localtime_r(&seconds, &broken);
  }
  if (broken.tm_year < 80) broken = tm{0, 0, 0, 1, 0, 80, 0, 0, 0, 0, nullptr};
  tm_zip time = {};
  time.tm_sec = static_cast<uInt>(broken.tm_sec);
  time.tm_min = static_cast<uInt>(broken.tm_min);
  time.tm_hour = static_cast<uInt>(broken.tm_hour);
  time.tm_mday = static_cast<uInt>(broken.tm_mday);
  time.tm_mon = static_cast<uInt>(broken.tm_mon);
  time.tm_year = static_cast<uInt>(broken.tm_year + 1900);
  return time;
}

// Mode and time only: no owner, group or other extra field is stored.
zip_fileinfo entry_info(const struct stat& info, const ZipSettings& settings) {
  zip_fileinfo result = {};
  result.tmz_date = zip_time(info.st_mtime, settings);
  // The Unix mode, file type included, lives in the high half.
  result.external_fa = static_cast<unsigned long>(info.st_mode & 0xffff) << 16;
  if (S_ISDIR(info.st_mode)) result.external_fa |= kDosDirectoryAttribute;
  return result;
}

// One zipping: the archive, and how far it has got.
struct ZipRun {
  zipFile zip;
  std::string zip_path;
  const ZipSettings& settings;
  size_t files = 0;
  uint64_t file_bytes = 0;
  size_t files_done = 0;
  uint64_t bytes_read = 0;
};

std::string gib(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1u << 30));
  return text;
}

// False, after a message saying how far it got, once the archive on disk,
// with the bytes held for it, has grown beyond the bound.
bool within_bound(const ZipRun& run, FILE* messages, uint64_t held = 0) {
  struct stat info;
  if (stat(run.zip_path.c_str(), &info) != 0 ||
      static_cast<uint64_t>(info.st_size) + held <= run.settings.most_bytes) {
    return true;
  }
  return report_failure(
      messages,
      "the archive grew beyond " + std::to_string(run.settings.most_bytes) +
          " bytes, the most a package can hold (its attachment length is 32-bit), with " +
          std::to_string(run.files_done) + " of " + std::to_string(run.files) + " files and " +
          std::to_string(run.bytes_read) + " of " + std::to_string(run.file_bytes) +
          " bytes (" + gib(run.file_bytes) +
          ") read: split the payload over several packages, or compress it first");
}

// Reads the file at path in 64 KB blocks, handing each to take, which
// returns false to stop. False when the file cannot be opened or read
// (after a message saying so) or take stopped.
template <typename Take>
bool read_in_blocks(const std::string& path, Take take, FILE* messages) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    return report_failure(messages, system_error("cannot open", path));
  }
  std::vector<char> buffer(1 << 16);
  size_t n;
  bool taken = true;
  while (taken && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    taken = take(buffer.data(), n);
  }
  bool read_failed = std::ferror(in) != 0;
  std::fclose(in);
  if (read_failed) report_failure(messages, system_error("cannot read", path));
  return taken && !read_failed;
}

// The bound is looked at every this many bytes of a file.
constexpr uint64_t kBoundCheckBytes = 16u << 20;

bool copy_file_into_entry(ZipRun& run, const std::string& path, FILE* messages) {
  bool written = true;
  bool within = true;
  uint64_t unchecked = 0;
  bool read = read_in_blocks(path, [&](const char* data, size_t size) {
    written = zipWriteInFileInZip(run.zip, data, static_cast<unsigned>(size)) == ZIP_OK;
    run.bytes_read += size;
    unchecked += size;
    if (written && unchecked >= kBoundCheckBytes) {
      unchecked = 0;
      within = within_bound(run, messages);
    }
    return written && within;
  }, messages);
  if (!written) report_failure(messages, "cannot write the archive entry for " + path);
  return read;
}

// Files of two pieces or more are compressed in pieces, with an index that
// lets the launcher inflate them on several threads; smaller ones gain
// nothing. Only files too large for an index stream as they are.
bool is_pieced(const TreeEntry& entry) {
  return S_ISREG(entry.info.st_mode) &&
         static_cast<uint64_t>(entry.info.st_size) >= kLeastPiecedSize &&
         static_cast<uint64_t>(entry.info.st_size) <= kMostPieces * kPieceSize;
}

// Compresses the file piece by piece as it is read; the compressed stream
// waits in memory for the entry, whose index goes ahead of it. The bound is
// looked at as for a file copied in, with the bytes held counted as written.
bool deflate_file_in_pieces(ZipRun& run, const TreeEntry& entry, PiecedData& pieced,
                            FILE* messages) {
  PiecedDeflate deflate(kPieceSize);
  bool compressed = true;
  bool within = true;
  uint64_t unchecked = 0;
  bool read = read_in_blocks(entry.source, [&](const char* data, size_t size) {
    compressed = deflate.add(data, size);
    run.bytes_read += size;
    unchecked += size;
    if (compressed && unchecked >= kBoundCheckBytes) {
      unchecked = 0;
      within = within_bound(run, messages, deflate.compressed_size());
    }
    return compressed && within;
  }, messages);
  if (!read && compressed) return false;  // the read or the bound has been reported
  if (!compressed || !deflate.finish(pieced)) {
    return report_failure(messages, "cannot compress " + entry.source);
  }
  return true;
}

bool add_pieced_entry(ZipRun& run, const TreeEntry& entry, FILE* messages) {
  zipFile zip = run.zip;
  PiecedData pieced;
  if (!deflate_file_in_pieces(run, entry, pieced, messages)) return false;
  zip_fileinfo info = entry_info(entry.info, run.settings);
  int opened = zipOpenNewFileInZip4_64(
      zip, entry.name.c_str(), &info, nullptr, 0, pieced.index.data(),
      static_cast<uInt>(pieced.index.size()), nullptr, Z_DEFLATED, Z_BEST_COMPRESSION, 1,
      -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix, 0, 0);
  if (opened != ZIP_OK) {
    return report_failure(messages, "cannot start the archive entry " + entry.name);
  }
  bool written = true;
  for (size_t at = 0; written && at < pieced.compressed.size(); at += kPieceSize) {
    size_t size = std::min<size_t>(kPieceSize, pieced.compressed.size() - at);
    written = zipWriteInFileInZip(zip, pieced.compressed.data() + at,
                                  static_cast<unsigned>(size)) == ZIP_OK;
  }
  if (!written) report_failure(messages, "cannot write the archive entry for " + entry.source);
  if (zipCloseFileInZipRaw64(zip, pieced.size, pieced.crc) != ZIP_OK && written) {
    return report_failure(messages, "cannot finish the archive entry " + entry.name);
  }
  return written;
}

bool add_entry(ZipRun& run, const TreeEntry& entry, FILE* messages) {
  if (is_pieced(entry)) return add_pieced_entry(run, entry, messages);
  zipFile zip = run.zip;
  bool is_dir = S_ISDIR(entry.info.st_mode);
  zip_fileinfo info = entry_info(entry.info, run.settings);
  int method = is_dir ? 0 : Z_DEFLATED;
  int opened = zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                       nullptr, method, Z_BEST_COMPRESSION, 0, -MAX_WBITS,
                                       DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix,
                                       0, 0);
  if (opened != ZIP_OK) {
    return report_failure(messages, "cannot start the archive entry " + entry.name);
  }
  bool copied = is_dir || copy_file_into_entry(run, entry.source, messages);
  if (zipCloseFileInZip(zip) != ZIP_OK && copied) {
    return report_failure(messages, "cannot finish the archive entry " + entry.name);
  }
  return copied;
}

bool write_entries(ZipRun& run, const std::vector<TreeEntry>& entries, FILE* messages) {
  for (const auto& entry : entries) {
    if (!add_entry(run, entry, messages)) return false;
    if (!S_ISDIR(entry.info.st_mode)) ++run.files_done;
    if (!within_bound(run, messages)) return false;
  }
  return true;
}

// Files that add up to more than the bound fit only if they compress well.
void count_files(const std::vector<TreeEntry>& entries, ZipRun& run, FILE* messages) {
  for (const auto& entry : entries) {
    if (S_ISDIR(entry.info.st_mode)) continue;
    ++run.files;
    run.file_bytes += static_cast<uint64_t>(entry.info.st_size);
  }
  if (run.file_bytes <= run.settings.most_bytes) return;
  report_warning(messages, "the files add up to " + std::to_string(run.file_bytes) + " bytes (" +
                               gib(run.file_bytes) + "), more than the " +
                               std::to_string(run.settings.most_bytes) +
                               " bytes a package can hold: they fit only if they compress well "
                               "enough");
}

}  // namespace

bool zip_directory_tree(const std::string& dir, const std::string& zip_path, FILE* messages,
                        const ZipSettings& settings) {
  std::vector<TreeEntry> entries;
  if (!walk_directory_tree(dir, entries, messages)) return false;
  zipFile zip = zipOpen64(zip_path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) return report_failure(messages, system_error("cannot create", zip_path));
  ZipRun run{zip, zip_path, settings};
  count_files(entries, run, messages);
  bool written = write_entries(run, entries, messages);
  if (zipClose(zip, nullptr) != ZIP_OK && written) {
    written = report_failure(messages, "cannot finish the archive " + zip_path);
  }
  return written;
}
