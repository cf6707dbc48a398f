// A message sink held in memory: lines written to file() are taken back as
// text, so that whoever writes them only ever sees a FILE*. The extractor's
// workers write each entry's lines here until the entry's turn to print.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

class MemoryLines {
 public:
  MemoryLines();
  ~MemoryLines();
  MemoryLines(const MemoryLines&) = delete;
  MemoryLines& operator=(const MemoryLines&) = delete;

  // Null when no memory could be had for it.
  FILE* file() const { return file_; }
  // What was written since the last take; nothing is copied when nothing
  // was written. The memory holds every line until the end, as few as an
  // extraction prints.
  std::string take();

 private:
  char* text_ = nullptr;
  size_t size_ = 0;
  size_t taken_ = 0;
  FILE* file_;
};
