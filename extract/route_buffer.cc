/*
 * Charges buffers to a shared atomic count and maps them as private anonymous memory. An
 * EntryBuffer takes nothing from the budget itself: its user reserves mapped_size bytes first. The
 * destructor unmaps that same rounded size.
 */
#include "extract/route_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

constexpr int kPrivateMemory = MAP_PRIVATE | MAP_ANONYMOUS;

// unit is a page size: a power of two.
size_t aligned_up(size_t size, size_t unit) { return (size + unit - 1) & ~(unit - 1); }

}  // namespace

bool BufferBudget::reserve(size_t bytes) {
  size_t left = left_.load();
  // A failed exchange reloads left, so the check is made afresh and the count cannot wrap below
  // zero.
  do {
    if (left < bytes) return false;
  } while (!left_.compare_exchange_weak(left, left - bytes));
  return true;
}

size_t EntryBuffer::mapped_size(size_t size, const PageSizes& pages) {
  return aligned_up(size, size < pages.huge_page ? pages.page : pages.huge_page);
}

EntryBuffer::EntryBuffer(size_t size, const PageSizes& pages) : size_(mapped_size(size, pages)) {
  if (size_ == 0) return;
  // Tests the rounded size: with 2 MiB huge pages, a request of 2 MiB less one byte takes the
  // aligned path.
  if (size_ < pages.huge_page) {
    void* bytes = mmap(nullptr, size_, PROT_READ | PROT_WRITE, kPrivateMemory, -1, 0);
    if (bytes != MAP_FAILED) bytes_ = static_cast<char*>(bytes);
    return;
  }
  // A huge page more than needed, then the ends cut off at its boundaries.
  const size_t huge = pages.huge_page;
  void* mapped = mmap(nullptr, size_ + huge, PROT_READ | PROT_WRITE, kPrivateMemory, -1, 0);
  if (mapped == MAP_FAILED) return;
  uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
  uintptr_t aligned = aligned_up(start, huge);
  if (aligned != start) munmap(mapped, aligned - start);
  // This tail is never empty, as aligned - start is below huge; the head may be, and munmap
  // refuses a length of zero.
  munmap(reinterpret_cast<char*>(aligned + size_), start + huge - aligned);
  bytes_ = reinterpret_cast<char*>(aligned);
  madvise(bytes_, size_, MADV_HUGEPAGE);
}

EntryBuffer::~EntryBuffer() {
  if (bytes_ != nullptr) munmap(bytes_, size_);
}
