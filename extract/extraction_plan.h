// What is decided from the names alone, in archive order, before any data
// is read: which entry fails first for its name or its directories, whether
// names collide, and (when they do not) the directories every entry needs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "extract/entry_list.h"
#include "extract/entry_verdicts.h"

// Why an entry fails before its data is read.
enum class PlannedFailure {
  kNone,
  kNameTooLong,       // no data is opened; its line says so
  kDirectoryEntry,    // a directory entry that cannot be made
  kOutputDirectory,   // a file whose directories cannot be made: fails when its output opens
};

struct ExtractionPlan {
  // Entries that may start: every one before the failing entry, and it.
  size_t entry_count = 0;
  PlannedFailure failure = PlannedFailure::kNone;
  std::string failure_messages;  // the failing entry's lines, when known ahead
  // Two entries name the same file, or one names a file where another needs
  // a directory: the entries then go one by one, each making its own
  // directories as it comes, for exactly the effects of that order.
  bool names_collide = false;
  // What becomes of each listed entry; the extractor follows it.
  std::vector<EntryVerdict> verdicts;
  bool directories_made = false;  // every needed directory exists already
  // Uncompressed bytes of the entries that may start, as far as recorded.
  unsigned long long total_size = 0;
  // Where each share of the work starts, the last one ending at entry_count:
  // consecutive entries in one directory, a few MB at most. Workers taking
  // whole shares seldom create files in one directory at once, where the
  // file system makes them take turns.
  std::vector<size_t> share_starts;
};

// Directories are made relative to dir_fd.
ExtractionPlan plan_extraction(int dir_fd, const std::vector<ListedEntry>& entries);

// The part of the plan decided from the names alone, with nothing written:
// the entries that may start, the failure known ahead, whether names
// collide, the verdicts and the total size.
ExtractionPlan plan_entries(const std::vector<ListedEntry>& entries);

// The plan of a check, which reads every entry and writes nothing: no
// failure ahead, no directory to make, no order forced by names.
ExtractionPlan plan_check(const std::vector<ListedEntry>& entries);

// A name as the file system resolves it: "/" alone separates, and empty and
// "." components vanish. Directory entries lose their trailing "/".
std::string resolved_name(const std::string& name);

// Whether any two of the names collide (see ExtractionPlan::names_collide).
bool names_collide(const std::vector<const std::string*>& names);
