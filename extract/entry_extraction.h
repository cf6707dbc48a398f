// One entry from the archive onto the disk: its data, then its time and
// mode on the open file, then the checks against its record.
#pragma once

#include <libdeflate.h>
#include <minizip/unzip.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "extract/archive_file.h"
#include "extract/entry_list.h"
#include "extract/entry_verdicts.h"
#include "extract/page_sizes.h"

// How one entry ended.
enum class EntryOutcome {
  kHandled,      // written, or passed over on purpose
  kFailed,       // after its lines
  kInterrupted,  // the stop signal came; nothing printed
};

// Bytes that whole-entry buffers may hold at once, over all workers. An
// entry that finds too little left streams instead.
class InflateBudget {
 public:
  explicit InflateBudget(size_t bytes) : available_(bytes) {}
  bool reserve(size_t bytes);
  void release(size_t bytes) { available_ += bytes; }

 private:
  std::atomic<size_t> available_;
};

// Large blocks keep the write calls few; the buffer is fixed, never an
// entry whole.
constexpr size_t kCopyBufferSize = 128 * 1024;

// What one thread of the extraction works with; the handle is its own.
struct EntryWorker {
  unzFile archive = nullptr;
  // The handle's span of the file, for reading entry data straight from
  // it; a descriptor of -1 leaves all data to the library's own reading and
  // inflating.
  ArchiveSpan archive_span;
  int dir_fd = -1;
  // False for a check: every entry's data is read, inflated and checked
  // in memory, and nothing is written, no directory made.
  bool writes_files = true;
  const std::atomic<int>* stop_signal = nullptr;
  bool debug = false;             // LODRIN_DEBUG is set
  bool directories_made = false;  // else each output makes its own on demand
  char* copy_buffer = nullptr;    // kCopyBufferSize bytes
  char* input_buffer = nullptr;   // kCopyBufferSize bytes, for data read straight from the file
  libdeflate_decompressor* decompressor = nullptr;
  InflateBudget* budget = nullptr;
  size_t whole_entry_limit = 0;   // larger deflated entries stream through zlib
  unsigned piece_threads = 1;     // threads that inflate one entry's pieces at once
  PageSizes pages;                // whole-entry buffers come in these
  ExtractionReport* report = nullptr;  // told of the first failed write, when not null
};

bool stop_requested(const std::atomic<int>* stop_signal);

// Extracts the listed entry as its verdict says. Its lines go to messages.
// A non-null output_failure marks a file whose directories could not be
// made ahead (their lines in it): its data is opened first, as for any
// file, and then its output fails.
EntryOutcome extract_entry(EntryWorker& worker, const ListedEntry& listed,
                           const EntryVerdict& verdict, const std::string* output_failure,
                           std::string& messages);
