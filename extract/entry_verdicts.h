// What the launcher does with each entry of an archive, decided from the
// central directory alone, for a fresh extraction directory, before any
// data is read. The extractor follows it; the generator's checks and the
// launcher's own look at a package read it without writing anything.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "extract/extraction_types.h"
#include "extract/entry_list.h"

enum class Verdict {
  // Made as a directory, or written as a file with its time and mode. Its
  // data is still checked as it is read (CRC, size, a sound stream).
  kWritten,
  // Nothing of it is left after the run, which goes on with the next entry.
  kPassedOver,
  // The run stops at this entry, with its line; no later entry is written.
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
};

struct EntryVerdict {
  Verdict verdict = Verdict::kWritten;
  VerdictReason reason = VerdictReason::kNone;
  // For kReplaced and kPathTaken: the entry that replaces it or stands in
  // its way.
  size_t other = 0;
};

// One verdict per entry, in archive order. Entries in each other's way are
// looked for only when names_collide (as the extraction plan finds it):
// otherwise none can be.
std::vector<EntryVerdict> judge_entries(const std::vector<ListedEntry>& entries,
                                        bool names_collide);

// The reason for the verdict on entries[index], in words, naming the other
// entry where there is one.
std::string describe_verdict(const std::vector<ListedEntry>& entries,
                             const std::vector<EntryVerdict>& verdicts, size_t index);

// An archive read as the launcher reads it, and its verdicts.
struct ArchiveVerdicts {
  bool opened = false;  // else nothing else is filled
  // False when the launcher cannot walk the central directory to its
  // recorded end: it writes nothing, after listing_failure (its line).
  bool listed = false;
  std::string listing_failure;
  std::vector<ListedEntry> entries;
  std::vector<EntryVerdict> verdicts;
};

// Reads the source's central directory and judges its entries; nothing is
// written.
ArchiveVerdicts read_entry_verdicts(const ArchiveSource& source);
