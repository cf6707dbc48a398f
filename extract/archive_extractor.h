// Unpacks archive.zip into the extraction directory.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "extract/page_sizes.h"

// Where the archive's bytes lie: the file at path, or, when fd is not -1,
// size bytes of that open file from offset on (the attachment inside the
// package, read there while it is still being copied out to path).
struct ArchiveSource {
  std::string path;
  int fd = -1;
  uint64_t offset = 0;
  uint64_t size = 0;
};

enum class ExtractResult {
  kDone,                // every entry written, or passed over on purpose
  kArchiveNotOpened,    // the archive would not open; nothing printed
  kDirectoryNotEntered, // the extraction directory cannot be entered (no search permission, missing); nothing printed
  kEntryFailed,         // an entry (or the archive's directory) failed, after the extractor's own line on stdout
  kInterrupted,         // *stop_signal became non-zero; stopped between entries or between blocks of an entry
};

// Unpacks archive.zip into extraction_dir without changing the working directory.
ExtractResult extract_archive(const std::string& archive_path, const std::string& extraction_dir,
                              const std::atomic<int>* stop_signal);  // may be null

// The CPUs this process may run on, at least 1.
unsigned usable_cpus();

// What an extraction tells its caller beyond its result.
struct ExtractionReport {
  // The recorded sizes of the entries done so far; read from another
  // thread while the extraction goes on.
  std::atomic<uint64_t> unpacked_bytes{0};
  int directory_error = 0;  // the system's error number of a kDirectoryNotEntered
  // The first file whose writing failed, as the system said, whichever
  // worker came first: its name below the extraction directory and the
  // error number. Read once the extraction has returned.
  std::atomic<bool> write_failed{false};
  std::string failed_write_name;
  int failed_write_error = 0;
};

// The same from the source, with the extractor's lines going to lines
// instead of stdout, and whole-entry buffers laid out for the system's
// pages; report, when not null, is kept up to date.
ExtractResult extract_archive(const ArchiveSource& source, const std::string& extraction_dir,
                              const std::atomic<int>* stop_signal, FILE* lines,
                              const PageSizes& pages, ExtractionReport* report = nullptr);

// What a check of an archive found.
struct ArchiveCheck {
  // kDone when every entry's data is sound; kEntryFailed when one is not,
  // or when the central directory cannot be walked to its recorded end
  // (after the extractor's line on lines; entry_failures is then empty).
  ExtractResult result = ExtractResult::kArchiveNotOpened;
  // Per listed entry, in archive order: the extractor's lines when its data
  // failed (read, inflated, CRC-32 or size), else empty.
  std::vector<std::string> entry_failures;
};

// Reads and inflates the data of every entry in memory, on the workers and
// through the code of an extraction, with its checks, and writes nothing:
// no file, no directory. No entry's failure halts another. Entries whose
// names the launcher refuses are passed over unread, as a run does.
ArchiveCheck check_archive(const ArchiveSource& source, const std::atomic<int>* stop_signal,
                           FILE* lines, const PageSizes& pages);

// What unpacking an archive takes on a file system of block_size blocks.
struct ArchiveNeeds {
  uint64_t bytes = 0;       // each entry's recorded size, rounded up to whole blocks
  uint64_t data_bytes = 0;  // the recorded sizes as they are
  uint64_t entries = 0;     // files and directories
};

// Reads the archive's central directory only. False, silently, when the
// archive does not open or its directory cannot be walked: the extraction
// then says what is wrong.
bool measure_archive(const ArchiveSource& source, uint64_t block_size, ArchiveNeeds& needs);
