/*
 * An open_memstream stream collects the text, and take() copies out what lies past the taken_
 * mark.
 */
#include "base/memory_lines.h"

#include <cstdlib>

MemoryLines::MemoryLines() : file_(open_memstream(&text_, &size_)) {}

MemoryLines::~MemoryLines() {
  if (file_ != nullptr) std::fclose(file_);
  // The stream's buffer is the caller's to free, and only after fclose, which may still write to
  // it.
  std::free(text_);
}

std::string MemoryLines::take() {
  // text_ and size_ are only up to date after a flush, so it comes before they are read.
  if (file_ == nullptr || std::fflush(file_) != 0 || size_ == taken_) return std::string();
  std::string text(text_ + taken_, size_ - taken_);
  taken_ = size_;
  return text;
}
