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
#include "extract/entry_list.h"
#include "extract/entry_route.h"
#include "extract/extraction_settings.h"
#include "extract/extraction_types.h"
#include "extract/piece_index.h"

enum class Verdict {
  // Made as a directory, or written as a file with its time and mode. Its
  // data is still checked as it is read (CRC, size, a sound stream).
  kWritten,
  // Nothing of it is left after the run, which goes on with the next entry.
  kPassedOver,
  // The run stops at this entry, with its line; no later entry is written.
  // For the reasons that refuse the archive, the run stops before any entry.
  kFailsRun,
};

enum class VerdictReason {
  kNone,               // written
  kUnsafeName,         // passed over: absolute, or a ".." component
  kReplaced,           // passed over: a later entry writes the same file
  kNameTooLong,        // fails: the stored name takes 256 bytes or more
  kUnsupportedMethod,  // fails: neither stored nor deflated
  kEncrypted,          // fails: its data is read without a password
  kNoFileName,         // fails: the name leaves nothing to name a file or directory by
  kPathTaken,          // fails: another entry's file or directory stands in its way
  // These refuse the archive: no entry of it starts, in a run or a check.
  kNulInName,          // the stored name holds a NUL byte, where the launcher's copy ends
  kSizeBeyondData,     // the recorded size is more than its compressed data can hold
  kDataOverlaps,       // its bytes and an earlier entry's overlap; the later one carries it
};

struct EntryVerdict {
  Verdict verdict = Verdict::kWritten;
  VerdictReason reason = VerdictReason::kNone;
  // For kReplaced, kPathTaken and kDataOverlaps: the entry that replaces
  // it, stands in its way or shares its bytes.
  size_t other = 0;
};

// Whether the verdict refuses the whole archive before any entry starts.
bool refuses_archive(const EntryVerdict& verdict);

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
// A whole or pieced entry's buffer comes out of one worker's part of
// settings.inflate_budget, reserved up front: an entry whose buffer does
// not fit its part is planned to stream. most_workers: what the settings
// and the CPUs allow.
ExtractionPlan plan_extraction(const ArchiveFile& file, const std::vector<ListedEntry>& entries,
                               const ExtractionSettings& settings, unsigned most_workers);

// Makes every directory the plan makes ahead, in archive order, below
// dir_fd. The first entry whose directory, or whose file's directories,
// cannot be made becomes the entry that fails ahead, with its lines.
void make_planned_directories(int dir_fd, const std::vector<ListedEntry>& entries,
                              ExtractionPlan& plan);

// An archive read as the launcher reads it, and its plan.
struct ArchivePlan {
  bool opened = false;  // else nothing else is filled
  // False when the launcher cannot walk the central directory to its
  // recorded end: it writes nothing, after listing_failure (its line).
  bool listed = false;
  std::string listing_failure;
  std::vector<ListedEntry> entries;
  ExtractionPlan plan;
};

// Reads the source's central directory and plans an extraction with the
// launcher's settings for a check, which writes nothing; the verdicts are
// those of a run.
ArchivePlan read_archive_plan(const ArchiveSource& source);

// The reason for the verdict on entries[index], in words, naming the other
// entry where there is one.
std::string describe_verdict(const std::vector<ListedEntry>& entries, const ExtractionPlan& plan,
                             size_t index);

// The lines of the entry whose verdict refuses the archive, for a run.
std::string describe_refusal(const std::vector<ListedEntry>& entries, const ExtractionPlan& plan,
                             size_t index);

// What the launcher does with the entry that its maker may not have meant,
// in words: one text per warning, none for most entries.
std::vector<std::string> describe_warnings(const std::vector<ListedEntry>& entries, size_t index);

// The verdicts that refuse the archive, one per entry in archive order, a
// kWritten one where there is none: a NUL byte in a name, a recorded size
// more than the data can hold, bytes shared with an earlier entry (each
// entry's extent from read_entry_extents). An entry carries the first that
// applies to it.
std::vector<EntryVerdict> judge_refusals(const std::vector<ListedEntry>& entries,
                                         const std::vector<EntryExtent>& extents);

// Whether some entry's verdict refuses the archive: one read of each
// entry's local header, and no more.
bool is_archive_refused(const ArchiveFile& file, const std::vector<ListedEntry>& entries);

// The verdicts alone, one per entry in archive order. Entries in each
// other's way are looked for only when names_collide: otherwise none can be.
std::vector<EntryVerdict> judge_entries(const std::vector<ListedEntry>& entries,
                                        bool names_collide);

// A name as the file system resolves it: "/" alone separates, and empty and
// "." components vanish. Directory entries lose their trailing "/".
std::string resolved_name(const std::string& name);

// Whether any two of the names collide (see ExtractionPlan::names_collide).
bool names_collide(const std::vector<const std::string*>& names);
