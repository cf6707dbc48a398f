// The way an entry's data travels from the archive to its file, chosen
// before its data is opened: the library's own, read straight from the file
// in blocks, or read and inflated whole (in pieces, when it has an index)
// in a buffer that the whole-entry budget grants.
#pragma once

#include <minizip/unzip.h>

#include <cstddef>

#include "extract/entry_buffer.h"
#include "extract/entry_worker.h"
#include "extract/piece_index.h"

enum class DataWay {
  kLibrary,  // the library reads and inflates it
  kWhole,    // read straight from the file and inflated in one call
  kDirect,   // read straight from the file and inflated (or copied) in blocks
};

// Holds a reservation of the budget for one entry.
class BudgetShare {
 public:
  // Nothing is reserved for 0 bytes.
  BudgetShare(InflateBudget& budget, size_t bytes)
      : budget_(budget), bytes_(bytes != 0 && budget.reserve(bytes) ? bytes : 0) {}
  ~BudgetShare() {
    if (bytes_ != 0) budget_.release(bytes_);
  }
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;
  bool granted() const { return bytes_ != 0; }

 private:
  InflateBudget& budget_;
  size_t bytes_;
};

// The chosen way and what it holds for the entry: its share of the budget
// and its buffer, released with the route.
class EntryRoute {
 public:
  // The current entry of the worker's handle, with its record info.
  EntryRoute(const EntryWorker& worker, const unz_file_info64& info);
  EntryRoute(const EntryRoute&) = delete;
  EntryRoute& operator=(const EntryRoute&) = delete;

  DataWay way() const { return way_; }
  // For kWhole: compressed bytes, then room for the inflated ones.
  char* buffer() const { return buffer_; }
  // For kWhole: the entry's piece index, when it has one that fits.
  const PieceIndex* pieces() const { return pieced_ ? &pieces_ : nullptr; }

 private:
  bool whole_;
  PieceIndex pieces_;
  bool pieced_;
  size_t whole_size_;
  bool in_copy_buffer_;
  BudgetShare share_;
  EntryBuffer whole_buffer_;
  char* buffer_;
  DataWay way_;
};
