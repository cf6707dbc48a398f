// How an extraction runs. The main flow gives what it read of the system
// and the environment; the other defaults suit the launcher, and tests and
// the fuzzer narrow them to reach every route.
#pragma once

#include <atomic>
#include <cstddef>

#include "base/page_sizes.h"
#include "extract/piece_index.h"

struct ArchivePlan;

struct ExtractionSettings {
  // 0: one per CPU the process may run on, at most 4.
  unsigned workers = 0;
  // An archive smaller than both goes on one worker: threads would cost
  // more than they save.
  unsigned long long parallel_min_bytes = 4ull << 20;
  size_t parallel_min_entries = 64;
  // Deflated entries up to this size (compressed and inflated) without a
  // piece index are inflated whole by libdeflate; larger ones stream through
  // zlib. The generator pieces every file from kLeastPiecedSize on; this
  // serves a ZIP attached as it is, whose entries have no index.
  size_t whole_entry_limit = 12u << 20;
  // What whole-entry buffers may hold at once, over all workers. A worker
  // takes an entry's buffer out of it as the entry starts and gives it back
  // as it ends; an entry that finds too little left streams, as does one
  // whose buffer is larger than the whole budget.
  size_t inflate_budget = 26u << 20;
  // Entry data read straight from the archive file, bypassing the library's
  // copying; off, the library reads and inflates all it can (the way every
  // other is held to): Zstandard data, which it cannot, is read straight.
  bool direct_reads = true;
  // False for a check: every entry's data is read, inflated and checked in
  // memory, and nothing is written, no directory made.
  bool writes_files = true;
  // The system's, as the main flow read them; left at 0, they are read
  // when the extraction starts.
  PageSizes pages;
  // LODRIN_DEBUG is set: a file whose name is refused says so.
  bool debug = false;
  // Stops the extraction between entries and between blocks of an entry
  // once non-zero; may be null.
  const std::atomic<int>* stop_signal = nullptr;
  // A check's plan of this very archive, made by read_archive_plan with
  // these settings, and given as the archive too: the check shows its
  // verdicts and runs it, opening, listing and planning once. Null: the
  // extraction plans for itself.
  const ArchivePlan* planned = nullptr;
};
