// The sizes of the memory pages this system maps. They differ between
// machines: Arm servers run kernels with 4, 16 or 64 KiB pages, whose
// transparent huge pages are 2, 32 or 512 MiB. The main flow reads them
// once and passes them down.
#pragma once

#include <cstddef>

struct PageSizes {
  size_t page = 0;       // 0: not read yet
  size_t huge_page = 0;  // one level-2 table entry's worth, the size madvise(MADV_HUGEPAGE) gives
};

// sysconf(_SC_PAGESIZE), and the huge page size that
// /sys/kernel/mm/transparent_hugepage/hpage_pmd_size gives; where that
// file is missing (kernels before 4.16, or no transparent huge pages),
// what one entry of a page table of one page maps: page * page / 8.
PageSizes read_page_sizes();
