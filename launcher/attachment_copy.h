// Copies the attachment out to archive.zip on a thread of its own, so that
// the extraction can read it inside the package meanwhile; and holds the
// extraction's lines until the copy is known good.
#pragma once

#include <cstdint>

#include "base/threads.h"
#include "package/package_reader.h"

class AttachmentCopy {
 public:
  // Starts copying into archive_fd, which stays open. Where no thread can
  // be had, the copy is made here and now.
  AttachmentCopy(int package_fd, const PackageTrailer& trailer, int archive_fd);
  AttachmentCopy(const AttachmentCopy&) = delete;
  AttachmentCopy& operator=(const AttachmentCopy&) = delete;

  // Waits for the copy: the count copied, or -1 after a failed write.
  int64_t finish();

 private:
  // The copy itself, on whichever thread runs it.
  struct Copying {
    int package_fd;
    const PackageTrailer& trailer;
    int archive_fd;
    int64_t copied = -1;
    void operator()() { copied = copy_attachment_bytes(package_fd, trailer, archive_fd); }
  };

  Copying copying_;
  ThreadGroup thread_;  // joined before the copy's record goes
};
