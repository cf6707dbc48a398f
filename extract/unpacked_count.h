// An entry's part in the extraction's count of unpacked bytes, which a
// progress line reads from another thread: the entry's bytes count as each
// block or piece of it is written (inflated, in a check), so that one large
// entry moves the count too, and whatever is left of its recorded size
// counts once it is done.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

class EntryCount {
 public:
  // total: the extraction's count, null when nobody reads one. recorded:
  // the entry's recorded size, 0 for a placeholder (the total leaves such
  // entries out).
  EntryCount(std::atomic<uint64_t>* total, uint64_t recorded)
      : total_(total), recorded_(recorded) {}
  EntryCount(const EntryCount&) = delete;
  EntryCount& operator=(const EntryCount&) = delete;

  // Bytes of the entry written, on any thread. Never beyond the recorded
  // size: data written again after a route gave up is counted once.
  void add(uint64_t bytes) {
    if (total_ == nullptr) return;
    uint64_t counted = counted_.load();
    uint64_t now = 0;
    do {
      now = counted + std::min(bytes, recorded_ - counted);
    } while (!counted_.compare_exchange_weak(counted, now));
    *total_ += now - counted;
  }
  // The entry is done with, whichever way: its recorded size counts whole.
  void finish() { add(recorded_); }

 private:
  std::atomic<uint64_t>* total_;
  uint64_t recorded_;
  std::atomic<uint64_t> counted_{0};
};

// Counts bytes written where an entry has a count; none may be given.
inline void count_unpacked(EntryCount* count, uint64_t bytes) {
  if (count != nullptr) count->add(bytes);
}
