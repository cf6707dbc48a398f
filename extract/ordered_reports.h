// The entries' lines in archive order, whichever worker finishes first,
// and the one entry that decides a failed extraction: the first in archive
// order that did not end well.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "extract/entry_writer.h"
#include "extract/extraction_types.h"

class EntryReports {
 public:
  // Lines go to lines.
  EntryReports(size_t entry_count, FILE* lines);
  // A check's reports: no entry halts another, and the lines of each
  // entry that did not end well are kept for failures().
  explicit EntryReports(size_t entry_count);
  ~EntryReports();
  EntryReports(const EntryReports&) = delete;
  EntryReports& operator=(const EntryReports&) = delete;

  // Records how the entry ended and prints, in order, every entry ready.
  void finish(size_t index, EntryOutcome outcome, std::string messages);

  // An entry before index failed or was interrupted: the one at index is
  // not to start. Those before the first such entry still run, as they
  // would one by one.
  bool halted_before(size_t index) const {
    return lines_ != nullptr && first_halting_.load() < index;
  }

  // Once every worker is done: kDone when every entry was printed as
  // handled; the deciding entry's result; kInterrupted when entries were
  // left unstarted for the stop signal.
  ExtractResult result() const;

  // A check's, once every worker is done: per entry, its lines when it
  // failed, else nothing.
  std::vector<std::string> failures() const;

 private:
  struct Report {
    bool finished = false;
    EntryOutcome outcome = EntryOutcome::kHandled;
    std::string messages;
  };
  void print_ready();
  ExtractResult check_result() const;

  // The C library's mutex rather than std::mutex, whose failure path would
  // bring the exception machinery into every package.
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  std::vector<Report> reports_;
  FILE* lines_;  // null for a check
  size_t next_to_print_ = 0;
  bool deciding_found_ = false;
  EntryOutcome deciding_outcome_ = EntryOutcome::kHandled;
  std::atomic<size_t> first_halting_{SIZE_MAX};
};
