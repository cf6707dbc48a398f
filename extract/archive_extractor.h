// Unpacks archive.zip into the extraction directory.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "extract/extraction_settings.h"
#include "extract/extraction_types.h"
#include "extract/page_sizes.h"

// Unpacks archive.zip into extraction_dir without changing the working directory.
ExtractResult extract_archive(const std::string& archive_path, const std::string& extraction_dir,
                              const std::atomic<int>* stop_signal);  // may be null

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

// With settings other than the launcher's: tests and the fuzzer narrow them.
ExtractResult extract_archive_with(const std::string& archive_path,
                                   const std::string& extraction_dir,
                                   const std::atomic<int>* stop_signal,
                                   const ExtractionSettings& settings);

// The same from the source, its lines going to lines.
ExtractResult extract_archive_with(const ArchiveSource& source, const std::string& extraction_dir,
                                   const std::atomic<int>* stop_signal,
                                   const ExtractionSettings& settings, FILE* lines,
                                   ExtractionReport* report = nullptr);

// A check of the source with these settings.
ArchiveCheck check_archive_with(const ArchiveSource& source, const std::atomic<int>* stop_signal,
                                const ExtractionSettings& settings, FILE* lines);
