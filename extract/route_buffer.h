// A buffer mapped for one entry and unmapped after it, so that its pages go
// back to the system at once. One of a huge page or more is laid on
// huge-page boundaries, in whole huge pages, and asks for them: a few
// faults instead of one per page, which cost more than the inflating itself.
// All the workers' such buffers come out of one budget.
#pragma once

#include <atomic>
#include <cstddef>

#include "base/page_sizes.h"

// What the whole-entry buffers of all the workers may map at once. A
// buffer that finds too little left is not mapped: its entry streams.
class BufferBudget {
 public:
  explicit BufferBudget(size_t bytes) : left_(bytes) {}
  BufferBudget(const BufferBudget&) = delete;
  BufferBudget& operator=(const BufferBudget&) = delete;
  // False, taking nothing, when fewer bytes are left.
  bool reserve(size_t bytes);
  void release(size_t bytes) { left_.fetch_add(bytes); }

 private:
  std::atomic<size_t> left_;
};

// Bytes taken from a budget, given back when the share ends; none when
// the budget had too few left.
class BudgetShare {
 public:
  BudgetShare(BufferBudget& budget, size_t bytes)
      : budget_(budget),
        granted_(bytes == 0 || budget.reserve(bytes)),
        bytes_(granted_ ? bytes : 0) {}
  ~BudgetShare() { budget_.release(bytes_); }
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;
  bool granted() const { return granted_; }

 private:
  BufferBudget& budget_;
  bool granted_;
  size_t bytes_;
};

class EntryBuffer {
 public:
  // What a buffer of size bytes maps, and the budget is charged: whole
  // pages, or whole huge pages from a huge page on.
  static size_t mapped_size(size_t size, const PageSizes& pages);
  // No buffer for size 0; bytes() is null when it cannot be mapped.
  EntryBuffer(size_t size, const PageSizes& pages);
  ~EntryBuffer();
  EntryBuffer(const EntryBuffer&) = delete;
  EntryBuffer& operator=(const EntryBuffer&) = delete;
  char* bytes() const { return bytes_; }
  size_t size() const { return size_; }  // mapped_size of the size asked for

 private:
  size_t size_;
  char* bytes_ = nullptr;
};
