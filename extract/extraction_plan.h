// What the launcher does with each entry of an archive, decided in one pass
// over the central directory before any data is read: the verdict on each
// entry, which entries may start, whether names collide, and for each entry
// the one route its data takes, with its buffer. The extraction follows it;
// the generator's --verify and the launcher's --sfx-check and --sfx-list read
// its verdicts. It is the one table of what becomes of an entry.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "extract/archive_file.h"
#include "extract/extraction_settings.h"
#include "extract/extraction_types.h"
#include "extract/listed_archive.h"
#include "extract/name_collisions.h"
#include "extract/piece_index.h"
#include "extract/plan_verdicts.h"
#include "extract/route_choice.h"

struct PlannedEntry {
  EntryVerdict verdict;
  Route route = Route::kLibrary;
  size_t buffer_size = 0;  // kWhole: compressed and inflated bytes
  size_t pieces = 0;       // kPieced: its index in ExtractionPlan::piece_indexes
  // A file's data is opened raw, for the launcher to read it straight from
  // the archive file, unless the library reads it. A route of
  // kFailsAtOutput keeps what its data route would have: a raw open checks
  // no CRC at its close.
  bool opens_raw = false;
  // Zstandard data, which the library cannot open: where it starts in the
  // archive, behind the local header; kNoLocalHeader when that cannot be
  // read.
  uint64_t zstd_data = kNoLocalHeader;
};

struct ExtractionPlan {
  // Per listed entry, in archive order.
  std::vector<PlannedEntry> entries;
  std::vector<PieceIndex> piece_indexes;
  // Entries that may start: every one before the one that fails ahead (a
  // route kFailsAhead or a kFailsAtOutput whose directories could not be
  // made), and it.
  size_t entry_count = 0;
  // The lines of the entry that fails ahead, when there is one; of the
  // first that refuses the archive, when one does.
  std::string failure_lines;
  // An entry's verdict refuses the archive: no entry starts (entry_count is
  // 0), in a run or a check, and nothing of the archive is read beyond its
  // headers.
  bool refused = false;
  // Two entries name the same file, or one names a file where another needs
  // a directory: the entries then go one by one, each making its own
  // directories as it comes, for exactly the effects of that order.
  bool names_collide = false;
  // Every directory the entries need is made by the directory step before
  // any entry starts; else each output makes its own on demand.
  bool directories_ahead = false;
  // Uncompressed bytes of the entries that may start, as far as recorded.
  unsigned long long total_size = 0;
  unsigned workers = 1;
  // Where each share of the work starts, the last one ending at entry_count:
  // consecutive entries in one directory, a few MB at most. Workers taking
  // whole shares seldom create files in one directory at once, where the
  // file system makes them take turns.
  std::vector<size_t> share_starts;
};

// The plan for the listed entries of the archive (whose central directory
// records give the piece indexes): an extraction's, or, when
// settings.writes_files is false, a check's, which reads every entry and
// fails none ahead, makes no directory and keeps no order for the names.
// A whole entry's buffer comes out of settings.inflate_budget, which all
// the workers share as they run: an entry whose buffer is larger than the
// whole budget is planned to stream. most_workers: what the settings and
// the CPUs allow.
ExtractionPlan plan_extraction(const ArchiveFile& file, const std::vector<ListedEntry>& entries,
                               const ExtractionSettings& settings, unsigned most_workers);

// An archive read as the launcher reads it, still open, and its plan (empty
// unless listed).
struct ArchivePlan : ListedArchive {
  ExtractionPlan plan;
};

// Opens and lists the source's archive and plans an extraction with the
// launcher's settings for a check, which writes nothing; the verdicts are
// those of a run. A check given this plan reads the archive through its
// handle, listing and planning nothing again.
ArchivePlan read_archive_plan(const ArchiveSource& source);

// The reason for the verdict the plan gives entries[index], in words.
inline std::string describe_verdict(const std::vector<ListedEntry>& entries,
                                    const ExtractionPlan& plan, size_t index) {
  return describe_verdict(entries, index, plan.entries[index].verdict);
}
