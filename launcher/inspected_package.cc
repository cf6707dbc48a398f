/*
 * Reads a package in stages: the trailer first, then the entries or the seal, which both use the
 * descriptor and offsets the trailer step left in the object. Each stage sets its flag before it
 * tries, so a failure is remembered and not tried again.
 */
#include "launcher/inspected_package.h"

#include <cstdio>

bool InspectedPackage::read_trailer() {
  if (!trailer_tried_) {
    trailer_tried_ = true;
    bool opened = source_ == Source::kOwnExecutable
                      ? file_.open_for_reading(self_path_, messages_)
                      : file_.open_named_file(self_path_, messages_);
    trailer_read_ =
        opened &&
        read_package_trailer(file_.fd(), self_path_, trailer_, messages_) ==
            PackageReadResult::kRead;
  }
  return trailer_read_;
}

bool InspectedPackage::read_entries() {
  if (!read_trailer()) return false;
  if (!entries_tried_) {
    entries_tried_ = true;
    entries_ = read_archive_plan(attachment());
  }
  return entries_.listed;
}

const SealLookup& InspectedPackage::seal() {
  if (!seal_tried_) {
    seal_tried_ = true;
    // The last argument leaves the slack out: a file_size of 1000 with a slack of 24 gives 976.
    seal_ = find_seal(file_.fd(), trailer_.file_size,
                      trailer_.file_size - static_cast<int64_t>(trailer_.slack));
  }
  return seal_;
}

ArchiveSource InspectedPackage::attachment() const {
  return {self_path_, file_.fd(), trailer_.attachment_start, trailer_.attachment_length};
}

void report_unread_entries(const ArchivePlan& entries, FILE* messages) {
  std::fputs(entries.listing_failure.c_str(), stdout);
  std::fputs("-E- No valid attachment found\n", messages);
}
