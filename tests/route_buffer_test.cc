// Whole-entry buffers follow the system's page sizes, which the main flow
// reads once: 4 KiB pages with 2 MiB huge pages here, 64 KiB pages with
// 512 MiB huge pages on many Arm servers (qemu-user always shows 4 KiB).
#include "extract/route_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "base/page_sizes.h"

namespace {

constexpr size_t kKiB = 1024, kMiB = 1024 * kKiB;
constexpr PageSizes kSmallPages = {4 * kKiB, 2 * kMiB};
constexpr PageSizes kArmServerPages = {64 * kKiB, 512 * kMiB};

TEST(EntryBuffer, TakesWholePagesAndFromAHugePageOnWholeHugePages) {
  const struct {
    PageSizes pages;
    size_t size;
    size_t mapped;
  } cases[] = {
      {kSmallPages, 0, 0},
      {kSmallPages, 1, 4 * kKiB},
      {kSmallPages, 1 * kMiB + 1, 1 * kMiB + 4 * kKiB},
      {kSmallPages, 2 * kMiB, 2 * kMiB},
      {kSmallPages, 3 * kMiB, 4 * kMiB},
      {kArmServerPages, 1, 64 * kKiB},
      {kArmServerPages, 3 * kMiB + 1, 3 * kMiB + 64 * kKiB},
      // The largest whole entry the extractor inflates is 12 MiB: far below
      // a huge page of 512 MiB, where it must not be rounded up to one.
      {kArmServerPages, 12 * kMiB, 12 * kMiB},
      {kArmServerPages, 512 * kMiB + 1, 1024 * kMiB},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EntryBuffer::mapped_size(c.size, c.pages), c.mapped)
        << c.size << " bytes in pages of " << c.pages.page;
  }
}

// The workers' whole-entry buffers share one budget: a share past what is
// left takes nothing (its entry streams), and each share gives its bytes
// back as it ends.
TEST(BufferBudget, ASharePastWhatIsLeftTakesNothing) {
  BufferBudget budget(10 * kMiB);
  {
    BudgetShare first(budget, 6 * kMiB);
    EXPECT_TRUE(first.granted());
    BudgetShare second(budget, 6 * kMiB);
    EXPECT_FALSE(second.granted());
    BudgetShare third(budget, 4 * kMiB);
    EXPECT_TRUE(third.granted());
    BudgetShare nothing(budget, 0);
    EXPECT_TRUE(nothing.granted());
  }
  BudgetShare all(budget, 10 * kMiB);
  EXPECT_TRUE(all.granted());
}

// Mapped, never touched but at its two ends: the address space alone.
TEST(EntryBuffer, AHugeBufferLiesOnAHugePageBoundary) {
  for (const PageSizes& pages : {kSmallPages, kArmServerPages}) {
    EntryBuffer buffer(pages.huge_page + 1, pages);
    ASSERT_NE(buffer.bytes(), nullptr) << pages.huge_page;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.bytes()) % pages.huge_page, 0u);
    EXPECT_EQ(buffer.size(), 2 * pages.huge_page);
    buffer.bytes()[0] = 1;
    buffer.bytes()[buffer.size() - 1] = 1;
  }
  EntryBuffer small(100, kArmServerPages);
  ASSERT_NE(small.bytes(), nullptr);
  EXPECT_EQ(small.size(), 64 * kKiB);
  small.bytes()[small.size() - 1] = 1;
  EXPECT_EQ(EntryBuffer(0, kArmServerPages).bytes(), nullptr);
}

TEST(PageSizes, ThisSystemsAreReadAsPowersOfTwo) {
  PageSizes pages = read_page_sizes();
  ASSERT_GT(pages.page, 0u);
  EXPECT_EQ(pages.page & (pages.page - 1), 0u);
  EXPECT_GE(pages.huge_page, pages.page);
  EXPECT_EQ(pages.huge_page & (pages.huge_page - 1), 0u);
}

}  // namespace
