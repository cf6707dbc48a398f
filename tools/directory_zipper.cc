#include "tools/directory_zipper.h"

#include <sys/stat.h>

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/threads.h"
#include "extract/piece_index.h"
#include "tools/directory_walk.h"
#include "tools/entry_compression.h"
#include "tools/generator_messages.h"
#include "tools/parallel_compression.h"
#include "tools/zip_records.h"

namespace {

constexpr unsigned long kMadeByUnix = (3u << 8) | 20u;  // host Unix, ZIP 2.0
constexpr uint32_t kDosDirectoryAttribute = 0x10;

// The entries compressed at once: small files up to this many bytes or
// jobs, a large file's pieces this many at a time (more with more CPUs).
// The archive's bound is looked at every kBoundCheckBytes within a file.
constexpr uint64_t kBatchBytes = 16u << 20;
constexpr size_t kBatchJobs = 256;
constexpr uint64_t kBoundCheckBytes = 16u << 20;

// ZIP times are broken-down times from 1980 on; earlier ones are clamped
// rather than wrapped.
struct tm zip_time(time_t seconds, const ZipSettings& settings) {
  struct tm broken = {};
  if (settings.has_source_date_epoch) {
    time_t clamped = std::min(seconds, settings.source_date_epoch);
    gmtime_r(&clamped, &broken);
  } else {
    localtime_r(&seconds, &broken);
  }
  if (broken.tm_year < 80) broken = tm{0, 0, 0, 1, 0, 80, 0, 0, 0, 0, nullptr};
  return broken;
}

// Mode and time only: no owner, group or other extra field is stored. The
// Unix mode, file type included, lives in the high half.
uint32_t external_attributes(const struct stat& info) {
  uint32_t attributes = static_cast<uint32_t>(info.st_mode & 0xffff) << 16;
  if (S_ISDIR(info.st_mode)) attributes |= kDosDirectoryAttribute;
  return attributes;
}

// An entry's data, compressed whole or in pieces, ready for its headers.
struct EntryData {
  std::string compressed;
  uint32_t crc = 0;
  uint64_t size = 0;
  std::string piece_index;  // the extra field of a pieced entry, else empty
  bool text = false;        // a whole deflated entry that zlib took for text
};

// Where the entries go. The zip library takes the data it would have
// compressed itself, raw, with the level in its flags as before; the
// record writer takes Zstandard.
class ArchiveOutput {
 public:
  ArchiveOutput(const std::string& path, const CompressionChoice& choice)
      : path_(path), choice_(choice) {}
  ~ArchiveOutput() { close(); }

  bool open();
  bool add(const TreeEntry& entry, const EntryData& data, const ZipSettings& settings);
  // False when the archive could not be finished.
  bool close();
  uint64_t size() const;

 private:
  bool add_with_library(const TreeEntry& entry, const EntryData& data, const struct tm& time);
  bool add_record(const TreeEntry& entry, const EntryData& data, const struct tm& time);

  std::string path_;
  CompressionChoice choice_;
  zipFile zip_ = nullptr;
  FILE* file_ = nullptr;
  std::unique_ptr<ZipRecordWriter> records_;  // writes into file_
};

bool ArchiveOutput::open() {
  if (choice_.method != Compression::kZstd) {
    zip_ = zipOpen64(path_.c_str(), APPEND_STATUS_CREATE);
    return zip_ != nullptr;
  }
  file_ = std::fopen(path_.c_str(), "wb");
  if (file_ == nullptr) return false;
  records_ = std::make_unique<ZipRecordWriter>(file_);
  return true;
}

bool ArchiveOutput::close() {
  bool closed = true;
  if (zip_ != nullptr) closed = zipClose(zip_, nullptr) == ZIP_OK;
  if (records_ != nullptr) closed = records_->finish();
  if (file_ != nullptr) closed = std::fclose(file_) == 0 && closed;
  zip_ = nullptr;
  records_.reset();
  file_ = nullptr;
  return closed;
}

uint64_t ArchiveOutput::size() const {
  if (records_ != nullptr) return records_->size();
  struct stat info;
  return stat(path_.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

bool ArchiveOutput::add(const TreeEntry& entry, const EntryData& data,
                        const ZipSettings& settings) {
  struct tm time = zip_time(entry.info.st_mtime, settings);
  return records_ != nullptr ? add_record(entry, data, time)
                             : add_with_library(entry, data, time);
}

bool ArchiveOutput::add_with_library(const TreeEntry& entry, const EntryData& data,
                                     const struct tm& time) {
  zip_fileinfo info = {};
  info.tmz_date = {static_cast<uInt>(time.tm_sec), static_cast<uInt>(time.tm_min),
                   static_cast<uInt>(time.tm_hour), static_cast<uInt>(time.tm_mday),
                   static_cast<uInt>(time.tm_mon), static_cast<uInt>(time.tm_year + 1900)};
  info.external_fa = external_attributes(entry.info);
  info.internal_fa = data.text ? 1 : 0;
  int method = S_ISDIR(entry.info.st_mode) ? 0 : zip_method(choice_.method);
  int opened = zipOpenNewFileInZip4_64(
      zip_, entry.name.c_str(), &info, nullptr, 0,
      data.piece_index.empty() ? nullptr : data.piece_index.data(),
      static_cast<uInt>(data.piece_index.size()), nullptr, method, choice_.level, 1, -MAX_WBITS,
      DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix, 0, 0);
  if (opened != ZIP_OK) return false;
  bool written = true;
  for (size_t at = 0; written && at < data.compressed.size(); at += kPieceSize) {
    size_t size = std::min<size_t>(kPieceSize, data.compressed.size() - at);
    written = zipWriteInFileInZip(zip_, data.compressed.data() + at,
                                  static_cast<unsigned>(size)) == ZIP_OK;
  }
  return zipCloseFileInZipRaw64(zip_, data.size, data.crc) == ZIP_OK && written;
}

bool ArchiveOutput::add_record(const TreeEntry& entry, const EntryData& data,
                               const struct tm& time) {
  ZipEntryRecord record;
  record.name = entry.name;
  record.method = S_ISDIR(entry.info.st_mode) ? zip_method(Compression::kStore) : zip_method(choice_.method);
  dos_date_time(time.tm_year + 1900, time.tm_mon, time.tm_mday, time.tm_hour, time.tm_min,
                time.tm_sec, record.dos_date, record.dos_time);
  record.crc = data.crc;
  record.compressed_size = data.compressed.size();
  record.uncompressed_size = data.size;
  record.external_attributes = external_attributes(entry.info);
  record.central_extra = data.piece_index;
  return records_->add(std::move(record), data.compressed);
}

// One archive being written, and how far it has got.
struct ZipRun {
  ArchiveOutput& out;
  const ZipSettings& settings;
  unsigned threads;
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

// False, after a message saying how far it got, once the archive, with the
// bytes held for it, has grown beyond the bound.
bool within_bound(const ZipRun& run, FILE* messages, uint64_t held = 0) {
  if (run.out.size() + held <= run.settings.most_bytes) return true;
  return report_failure(
      messages,
      "the archive grew beyond " + std::to_string(run.settings.most_bytes) +
          " bytes, the most a package can hold (its attachment length is 32-bit), with " +
          std::to_string(run.files_done) + " of " + std::to_string(run.files) + " files and " +
          std::to_string(run.bytes_read) + " of " + std::to_string(run.file_bytes) +
          " bytes (" + gib(run.file_bytes) +
          ") read: split the payload over several packages, or compress it first");
}

uint64_t file_size(const TreeEntry& entry) { return static_cast<uint64_t>(entry.info.st_size); }

// Files of two pieces or more are compressed in pieces, with an index that
// lets the launcher unpack them on several threads; smaller ones gain
// nothing. Only files too large for an index are compressed whole.
bool is_pieced(const TreeEntry& entry) {
  return S_ISREG(entry.info.st_mode) && file_size(entry) >= kLeastPiecedSize &&
         file_size(entry) <= kMostPieces * kPieceSize;
}

bool add_entry(ZipRun& run, const TreeEntry& entry, const EntryData& data, FILE* messages) {
  if (run.out.add(entry, data, run.settings)) return true;
  return report_failure(messages, "cannot write the archive entry " + entry.name);
}

// A job's failure names the file; one that read and compressed well is
// added to what the entry holds.
bool take_job(CompressionJob& job, EntryData& data, FILE* messages) {
  if (!job.failure.empty()) return report_failure(messages, job.failure);
  data.crc = static_cast<uint32_t>(crc32_combine(data.crc, job.crc, static_cast<z_off_t>(job.size)));
  data.size += job.size;
  data.text = job.text;
  data.compressed += job.compressed;
  std::string().swap(job.compressed);
  return true;
}

// The pieces of a large file, compressed a batch at a time; the compressed
// data waits in memory for the entry, whose index goes ahead of it. The
// bound is looked at as the pieces are taken, with the bytes held counted
// as written.
bool add_pieced_entry(ZipRun& run, const TreeEntry& entry, FILE* messages) {
  const CompressionChoice& choice = run.settings.compression;
  const uint64_t size = file_size(entry);
  const uint64_t pieces = (size + kPieceSize - 1) / kPieceSize;
  const uint64_t batch = std::max<uint64_t>(kBatchBytes / kPieceSize, 2 * run.threads);
  EntryData data;
  std::vector<uint64_t> starts;
  uint64_t unchecked = 0;
  for (uint64_t first = 0; first < pieces; first += batch) {
    std::vector<CompressionJob> jobs;
    for (uint64_t piece = first; piece < std::min(pieces, first + batch); ++piece) {
      CompressionJob job;
      job.path = entry.source;
      job.offset = piece * kPieceSize;
      job.size = std::min<uint64_t>(kPieceSize, size - job.offset);
      job.end = piece + 1 == pieces ? PieceEnd::kLast : PieceEnd::kMoreFollow;
      jobs.push_back(std::move(job));
    }
    run_compression_jobs(jobs, choice, run.threads);
    for (CompressionJob& job : jobs) {
      starts.push_back(data.compressed.size());
      if (!take_job(job, data, messages)) return false;
      run.bytes_read += job.size;
      unchecked += job.size;
      if (unchecked >= kBoundCheckBytes) {
        unchecked = 0;
        if (!within_bound(run, messages, data.compressed.size())) return false;
      }
    }
  }
  data.piece_index = encode_piece_index(kPieceSize, starts);
  data.text = false;  // the zip library never saw the pieces
  return add_entry(run, entry, data, messages);
}

// Small files and directories from entries[at] on, as many as one batch
// holds: their files compressed at once, then all added in order.
bool add_small_entries(ZipRun& run, const std::vector<TreeEntry>& entries, size_t& at,
                       FILE* messages) {
  std::vector<const TreeEntry*> batch;
  std::vector<CompressionJob> jobs;
  uint64_t bytes = 0;
  for (; at < entries.size() && !is_pieced(entries[at]); ++at) {
    const TreeEntry& entry = entries[at];
    if (!batch.empty() && (bytes >= kBatchBytes || jobs.size() >= kBatchJobs)) break;
    batch.push_back(&entry);
    if (S_ISDIR(entry.info.st_mode)) continue;
    CompressionJob job;
    job.path = entry.source;
    job.size = file_size(entry);
    jobs.push_back(std::move(job));
    bytes += file_size(entry);
  }
  run_compression_jobs(jobs, run.settings.compression, run.threads);
  size_t next_job = 0;
  for (const TreeEntry* entry : batch) {
    EntryData data;
    bool is_file = !S_ISDIR(entry->info.st_mode);
    if (is_file && !take_job(jobs[next_job++], data, messages)) return false;
    if (!add_entry(run, *entry, data, messages)) return false;
    if (is_file) {
      ++run.files_done;
      run.bytes_read += data.size;
    }
    if (!within_bound(run, messages)) return false;
  }
  return true;
}

bool write_entries(ZipRun& run, const std::vector<TreeEntry>& entries, FILE* messages) {
  for (size_t at = 0; at < entries.size();) {
    if (!is_pieced(entries[at])) {
      if (!add_small_entries(run, entries, at, messages)) return false;
      continue;
    }
    if (!add_pieced_entry(run, entries[at], messages)) return false;
    ++run.files_done;
    ++at;
    if (!within_bound(run, messages)) return false;
  }
  return true;
}

// Files that add up to more than the bound fit only if they compress well.
void count_files(const std::vector<TreeEntry>& entries, ZipRun& run, FILE* messages) {
  for (const auto& entry : entries) {
    if (S_ISDIR(entry.info.st_mode)) continue;
    ++run.files;
    run.file_bytes += file_size(entry);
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
  ArchiveOutput out(zip_path, settings.compression);
  if (!out.open()) return report_failure(messages, system_error("cannot create", zip_path));
  unsigned threads = settings.threads != 0 ? settings.threads : usable_cpus();
  ZipRun run{out, settings, threads};
  count_files(entries, run, messages);
  bool written = write_entries(run, entries, messages);
  if (!out.close() && written) {
    written = report_failure(messages, "cannot finish the archive " + zip_path);
  }
  return written;
}
