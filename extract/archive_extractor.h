// Unpacks an archive into the extraction directory, or checks it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "extract/extraction_settings.h"
#include "extract/extraction_types.h"
#include "extract/listed_archive.h"

// Unpacks the archive at the source into extraction_dir, without changing
// the working directory, as the settings say. The extractor's lines go to
// messages, in archive order; report, when not null, is kept up to date.
//
// With settings.writes_files false it is a check: the data of every entry
// is read and inflated in memory, on the workers and through the code of
// an extraction, with its checks, and nothing is written, no file, no
// directory (extraction_dir is not looked at). No entry's failure halts
// another; each one's lines go to report->entry_failures instead of
// messages. Entries whose names the launcher refuses are passed over
// unread, as a run does.
ExtractResult extract_archive(const ArchiveSource& source, const std::string& extraction_dir,
                              const ExtractionSettings& settings, FILE* messages,
                              ExtractionReport* report = nullptr);

// The same for an archive opened and listed already: a run lists once for
// its space check, progress line and extraction; a check given
// settings.planned passes that plan's archive. Its first worker reads
// through the listing's handle.
ExtractResult extract_archive(const ListedArchive& archive, const std::string& extraction_dir,
                              const ExtractionSettings& settings, FILE* messages,
                              ExtractionReport* report = nullptr);

// What unpacking an archive takes on a file system of block_size blocks.
struct ArchiveNeeds {
  // Each entry's recorded size, rounded up to whole blocks; an entry whose
  // size is the placeholder counts as its value, 4 GiB - 1, the most it may
  // write.
  uint64_t bytes = 0;
  uint64_t data_bytes = 0;  // the recorded sizes as they are, placeholders left out
  uint64_t entries = 0;     // files and directories
  // The extraction refuses the archive before it writes any entry: nothing
  // is counted.
  bool refused = false;
};

// Reads the archive's central directory, and each entry's local header for
// where its data lies, only. False, silently, when the archive does not open
// or its directory cannot be walked: the extraction then says what is wrong.
bool measure_archive(const ArchiveSource& source, uint64_t block_size, ArchiveNeeds& needs);
bool measure_archive(const ListedArchive& archive, uint64_t block_size, ArchiveNeeds& needs);

// measure_archive from the listing alone, the local headers unread: what
// the archive takes unless the extraction refuses it. False, silently, when
// it was not listed.
bool measure_listed_sizes(const ListedArchive& archive, uint64_t block_size, ArchiveNeeds& needs);
