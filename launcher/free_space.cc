#include "launcher/free_space.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>

#include "base/saturating.h"

namespace {

constexpr uint64_t kMebibyte = 1024 * 1024;

// What a run needs on the file system beside what it has there.
struct Room {
  uint64_t needed_bytes = 0;
  uint64_t needed_files = 0;
  uint64_t free_bytes = 0;
  uint64_t free_files = 0;
  bool short_of_bytes = false;
  bool short_of_files = false;
  bool fits() const { return !short_of_bytes && !short_of_files; }
};

Room room_for(const struct statvfs& info, uint64_t block, uint64_t attachment_bytes,
              const ArchiveNeeds& needs) {
  Room room;
  room.needed_bytes = saturated_sum(rounded_up(attachment_bytes, block), needs.bytes);
  room.needed_files = needs.entries + 1;
  const bool privileged = geteuid() == 0;
  room.free_bytes = static_cast<uint64_t>(privileged ? info.f_bfree : info.f_bavail) * block;
  room.free_files = privileged ? info.f_ffree : info.f_favail;
  room.short_of_bytes = info.f_blocks != 0 && room.needed_bytes > room.free_bytes;
  room.short_of_files = info.f_files != 0 && room.needed_files > room.free_files;
  return room;
}

}  // namespace

bool has_room_for_run(const std::string& dir, uint64_t attachment_bytes,
                      const ListedArchive& archive, FILE* messages) {
  struct statvfs info;
  if (statvfs(dir.c_str(), &info) != 0) return true;  // nothing known: the writes will tell
  const uint64_t block = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  if (block == 0) return true;
  // The listing's sizes first: reading every local header to see whether
  // the extraction refuses the archive would hold up the copy. Only an
  // archive found too large is read that far, and its refusal, if it is
  // refused, is the line to give.
  ArchiveNeeds needs;
  measure_listed_sizes(archive, block, needs);
  Room room = room_for(info, block, attachment_bytes, needs);
  if (room.fits()) return true;
  measure_archive(archive, block, needs);
  room = room_for(info, block, attachment_bytes, needs);
  if (room.fits()) return true;
  std::fprintf(messages,
               "-E- Not enough space in %s: the package needs %llu MiB and %llu files, %llu MiB "
               "and %llu files are free; run again with --sfx-extract-dir on a larger file "
               "system\n",
               dir.c_str(),
               static_cast<unsigned long long>(rounded_up(room.needed_bytes, kMebibyte) / kMebibyte),
               static_cast<unsigned long long>(room.needed_files),
               static_cast<unsigned long long>(rounded_up(room.free_bytes, kMebibyte) / kMebibyte),
               static_cast<unsigned long long>(room.free_files));
  return false;
}
