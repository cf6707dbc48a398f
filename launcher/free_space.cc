#include "launcher/free_space.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>

#include "base/saturating.h"

namespace {

constexpr uint64_t kMebibyte = 1024 * 1024;

}  // namespace

bool has_room_for_run(const std::string& dir, uint64_t attachment_bytes,
                      const ListedArchive& archive, FILE* messages) {
  struct statvfs info;
  if (statvfs(dir.c_str(), &info) != 0) return true;  // nothing known: the writes will tell
  const uint64_t block = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  if (block == 0) return true;
  ArchiveNeeds needs;
  measure_archive(archive, block, needs);
  const uint64_t needed_bytes = saturated_sum(rounded_up(attachment_bytes, block), needs.bytes);
  const uint64_t needed_files = needs.entries + 1;
  const bool privileged = geteuid() == 0;
  const uint64_t free_bytes =
      static_cast<uint64_t>(privileged ? info.f_bfree : info.f_bavail) * block;
  const uint64_t free_files = privileged ? info.f_ffree : info.f_favail;
  const bool short_of_bytes = info.f_blocks != 0 && needed_bytes > free_bytes;
  const bool short_of_files = info.f_files != 0 && needed_files > free_files;
  if (!short_of_bytes && !short_of_files) return true;
  std::fprintf(messages,
               "-E- Not enough space in %s: the package needs %llu MiB and %llu files, %llu MiB "
               "and %llu files are free; run again with --sfx-extract-dir on a larger file "
               "system\n",
               dir.c_str(),
               static_cast<unsigned long long>(rounded_up(needed_bytes, kMebibyte) / kMebibyte),
               static_cast<unsigned long long>(needed_files),
               static_cast<unsigned long long>(rounded_up(free_bytes, kMebibyte) / kMebibyte),
               static_cast<unsigned long long>(free_files));
  return false;
}
