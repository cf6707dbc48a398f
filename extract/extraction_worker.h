// What one thread of an extraction works with.
#pragma once

#include <libdeflate.h>
#include <minizip/unzip.h>

#include <atomic>
#include <cstddef>

#include "base/memory_lines.h"
#include "base/page_sizes.h"
#include "extract/archive_file.h"
#include "extract/extraction_types.h"
#include "extract/piece_inflation.h"
#include "extract/route_buffer.h"
#include "extract/unpacked_count.h"

// Large blocks keep the write calls few; the buffer is fixed, never an
// entry whole.
constexpr size_t kCopyBufferSize = 128 * 1024;

// What one thread of the extraction works with; the handle is its own.
struct EntryWorker {
  // The handle, with its span of the file for reading entry data straight
  // from it.
  ArchiveFile archive;
  int dir_fd = -1;
  // False for a check: every entry's data is read, inflated and checked
  // in memory, and nothing is written, no directory made.
  bool writes_files = true;
  const std::atomic<int>* stop_signal = nullptr;
  bool debug = false;             // LODRIN_DEBUG is set
  char* copy_buffer = nullptr;    // kCopyBufferSize bytes
  char* input_buffer = nullptr;   // kCopyBufferSize bytes, for data read straight from the file
  libdeflate_decompressor* decompressor = nullptr;
  // Where the extraction's workers share out pieced entries, and what this
  // one brings to them.
  PieceBoard* piece_board = nullptr;
  PieceHand* piece_hand = nullptr;
  PageSizes pages;                // whole-entry buffers come in these
  BufferBudget* buffer_budget = nullptr;  // what they take, shared by all the workers
  ExtractionReport* report = nullptr;  // told of the first failed write, when not null
  // The current entry's part in the report's count of unpacked bytes; null
  // between entries.
  EntryCount* count = nullptr;
  // Where the entry's lines are held until its turn to print.
  MemoryLines* lines = nullptr;
};
