/*
 * The page size comes from sysconf and the huge page size from a file under /sys; each value is
 * checked before use, and one that fails is replaced by a computed or fixed size.
 */
#include "base/page_sizes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

constexpr char kHugePageSizeFile[] = "/sys/kernel/mm/transparent_hugepage/hpage_pmd_size";

// The number in the file, or 0.
size_t read_size_file(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd == -1) return 0;
  // One byte is kept back in the read for the terminator strtoull needs.
  char text[32];
  ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  return static_cast<size_t>(std::strtoull(text, nullptr, 10));
}

bool is_power_of_two(size_t size) { return size != 0 && (size & (size - 1)) == 0; }

}  // namespace

PageSizes read_page_sizes() {
  PageSizes sizes;
  long page = sysconf(_SC_PAGESIZE);
  sizes.page = page > 0 && is_power_of_two(static_cast<size_t>(page)) ? static_cast<size_t>(page)
                                                                       : 4096;
  // Eight bytes per entry: a table of one page holds page / 8 entries.
  sizes.huge_page = read_size_file(kHugePageSizeFile);
  // The 0 of an unreadable file fails the first test too. With 4096-byte pages the result is 4096
  // * 512 = 2097152 bytes, 2 MiB.
  if (!is_power_of_two(sizes.huge_page) || sizes.huge_page < sizes.page) {
    sizes.huge_page = sizes.page * (sizes.page / 8);
  }
  return sizes;
}
