// A buffer mapped for one entry and unmapped after it, so that its pages go
// back to the system at once. One of a huge page or more is laid on
// huge-page boundaries, in whole huge pages, and asks for them: a few
// faults instead of one per page, which cost more than the inflating itself.
#pragma once

#include <cstddef>

#include "base/page_sizes.h"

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
