// What one thread of an extraction works with, shared by the choice of an
// entry's route and the running of it.
#pragma once

#include <libdeflate.h>
#include <minizip/unzip.h>

#include <atomic>
#include <cstddef>

#include "extract/archive_file.h"
#include "extract/extraction_types.h"
#include "extract/page_sizes.h"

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
