// The attachment copied out of the package to archive.zip in the staging
// directory, in one place: the file created, the bytes copied on a thread
// of its own (so that the extraction reads the attachment inside the
// package meanwhile), and the copy's outcome said.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/threads.h"
#include "package/package_reader.h"

// The attachment copied out: archive.zip in the staging directory.
struct CopiedArchive {
  std::string path;
  bool written = false;  // the file exists, and is the run's to remove
};

class AttachmentCopy {
 public:
  AttachmentCopy(int package_fd, const PackageTrailer& trailer)
      : copying_{package_fd, trailer} {}
  // Waits for a copy still under way, and closes archive.zip.
  ~AttachmentCopy();
  AttachmentCopy(const AttachmentCopy&) = delete;
  AttachmentCopy& operator=(const AttachmentCopy&) = delete;

  // Creates staging_dir/archive.zip (archive.written turns true as soon as
  // the file exists) and starts copying into it, on a thread of its own, or
  // here and now where none can be had. False after "-E- Failed to open
  // file" in messages.
  bool start(const std::string& staging_dir, CopiedArchive& archive, FILE* messages);

  // Waits for the copy and says how it went: kRead; kArchiveNotWritten
  // after its message in messages, for a failed write (one the file system
  // reports at a close included); kAttachmentShort, without a word, where
  // the package ends inside the attachment.
  PackageReadResult finish(const CopiedArchive& archive, FILE* messages);

 private:
  // The copy itself, on whichever thread runs it.
  struct Copying {
    int package_fd;
    const PackageTrailer& trailer;
    int archive_fd = -1;
    int64_t copied = -1;  // the count copied, or -1 after a failed write
    void operator()();
  };

  Copying copying_;
  ThreadGroup thread_;  // joined before the copy's record goes
};

// The whole copy: archive.zip created, the attachment copied into it while
// meanwhile() runs on this thread, and the copy's outcome, as above. The
// launcher's run extracts meanwhile; meanwhile() does not run when
// archive.zip cannot be created (kArchiveNotWritten).
template <typename Meanwhile>
PackageReadResult copy_attachment_out(int package_fd, const PackageTrailer& trailer,
                                      const std::string& staging_dir, CopiedArchive& archive,
                                      FILE* messages, Meanwhile&& meanwhile) {
  AttachmentCopy copy(package_fd, trailer);
  if (!copy.start(staging_dir, archive, messages)) return PackageReadResult::kArchiveNotWritten;
  meanwhile();
  return copy.finish(archive, messages);
}
