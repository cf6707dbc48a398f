#include "launcher/attachment_copy.h"

#include <cstdlib>

AttachmentCopy::AttachmentCopy(int package_fd, const PackageTrailer& trailer, int archive_fd)
    : package_fd_(package_fd), trailer_(trailer), archive_fd_(archive_fd) {
  running_ = pthread_create(&thread_, nullptr, copy_on_thread, this) == 0;
  if (!running_) copy_on_thread(this);
}

void* AttachmentCopy::copy_on_thread(void* self) {
  AttachmentCopy& copy = *static_cast<AttachmentCopy*>(self);
  copy.copied_ = copy_attachment_bytes(copy.package_fd_, copy.trailer_, copy.archive_fd_);
  return nullptr;
}

int64_t AttachmentCopy::finish() {
  if (running_) pthread_join(thread_, nullptr);
  running_ = false;
  return copied_;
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
