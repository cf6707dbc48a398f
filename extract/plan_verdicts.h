// The verdict on each entry of an archive: what each mkdir and open of the
// extractor would find, for an extraction directory that starts empty, and
// the verdicts that refuse the whole archive. The plan holds them; the
// checks read them out in words.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "extract/archive_file.h"
#include "extract/listed_archive.h"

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
  kUnsupportedMethod,  // fails: neither stored, deflated nor Zstandard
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

// The verdicts alone, one per entry in archive order. Entries in each
// other's way are looked for only when names_collide: otherwise none can be.
std::vector<EntryVerdict> judge_entries(const std::vector<ListedEntry>& entries,
                                        bool names_collide);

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

// The reason for verdict, the one on entries[index], in words, naming the other
// entry where there is one.
std::string describe_verdict(const std::vector<ListedEntry>& entries, size_t index,
                             const EntryVerdict& verdict);

// The lines of the entry whose verdict refuses the archive, for a run.
std::string describe_refusal(const std::vector<ListedEntry>& entries, size_t index,
                             const EntryVerdict& verdict);

// What the launcher does with the entry that its maker may not have meant,
// in words: one text per warning, none for most entries.
std::vector<std::string> describe_warnings(const std::vector<ListedEntry>& entries, size_t index);
