#include "launcher/attachment_copy.h"

AttachmentCopy::AttachmentCopy(int package_fd, const PackageTrailer& trailer, int archive_fd)
    : copying_{package_fd, trailer, archive_fd} {
  if (!thread_.start(copying_)) copying_();
}

int64_t AttachmentCopy::finish() {
  thread_.join();
  return copying_.copied;
}
