#include "launcher/attachment_copy.h"

#include <cstdlib>

AttachmentCopy::AttachmentCopy(int package_fd, const PackageTrailer& trailer, int archive_fd)
    : copying_{package_fd, trailer, archive_fd} {
  if (!thread_.start(copying_)) copying_();
}

int64_t AttachmentCopy::finish() {
  thread_.join();
  return copying_.copied;
}

HeldLines::HeldLines() : file_(open_memstream(&text_, &size_)) {}

HeldLines::~HeldLines() {
  if (file_ != nullptr) std::fclose(file_);
  std::free(text_);
}

void HeldLines::print() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
  std::fwrite(text_, 1, size_, stdout);
}
