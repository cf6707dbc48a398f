// The count of unpacked bytes that the progress line shows: it rises with
// each block of one large entry as it is written, never beyond what the
// entries record, and ends at their recorded sizes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/memory_lines.h"
#include "extract/archive_extractor.h"
#include "extract/unpacked_count.h"
#include "tests/extractor_test_support.h"
#include "tests/test_support.h"

namespace {

TEST(EntryCount, CountsUpToTheRecordedSizeAndTheRestAtTheEnd) {
  std::atomic<uint64_t> total{100};  // what entries before this one counted
  EntryCount count(&total, 1000);
  count.add(300);
  EXPECT_EQ(total.load(), 400u);
  // Data written again after a route gave up, or more than recorded.
  count.add(900);
  EXPECT_EQ(total.load(), 1100u);
  count.add(5);
  EXPECT_EQ(total.load(), 1100u);
  count.finish();
  EXPECT_EQ(total.load(), 1100u);

  EntryCount short_entry(&total, 50);
  short_entry.add(20);
  short_entry.finish();  // a failed entry counts its recorded size, as before
  EXPECT_EQ(total.load(), 1150u);

  EntryCount placeholder(&total, 0);  // the total leaves such entries out
  placeholder.add(4096);
  placeholder.finish();
  EXPECT_EQ(total.load(), 1150u);

  EntryCount unread(nullptr, 1000);  // nobody reads a count: nothing to do
  unread.add(10);
  unread.finish();
  count_unpacked(nullptr, 10);
}

struct BlockWay {
  const char* label;
  int method;  // 0 stored, 8 deflated
  ExtractionSettings settings;
};

ExtractionSettings one_worker(size_t whole_entry_limit, bool direct_reads) {
  ExtractionSettings settings;
  settings.workers = 1;
  settings.whole_entry_limit = whole_entry_limit;
  settings.direct_reads = direct_reads;
  return settings;
}

// The entry's output is a FIFO: the reader takes the first 128 KB and then
// waits until the count has moved. The writer cannot finish the entry until
// the reader goes on, so the count it sees is one of the entry under way.
TEST(UnpackedBytes, RiseWithEachBlockOfOneLargeEntry) {
  const BlockWay ways[] = {
      {"stored, read straight from the file", 0, one_worker(2u << 20, true)},
      {"deflated, streamed", 8, one_worker(0, true)},
      {"deflated, the library reading it", 8, one_worker(0, false)},
  };
  constexpr size_t kEntrySize = 1 << 20;
  constexpr size_t kFirstRead = 128 * 1024;
  for (const BlockWay& way : ways) {
    SCOPED_TRACE(way.label);
    TempDir work, out;
    std::string archive = work / "a.zip";
    python_zip(archive, "add('big.bin', bytes(range(256)) * 4096, " +
                            std::string(way.method == 0 ? "zipfile.ZIP_STORED" : "zipfile.ZIP_DEFLATED") +
                            ")\nadd('after.txt', b'after')");
    ASSERT_EQ(mkfifo((out / "big.bin").c_str(), 0600), 0);
    ExtractionReport report;
    uint64_t seen = 0;
    size_t drained = 0;
    std::thread reader([&] {
      int fd = open((out / "big.bin").c_str(), O_RDONLY | O_CLOEXEC);
      char buffer[4096];
      ssize_t count = 0;
      while (drained < kFirstRead && (count = read(fd, buffer, sizeof buffer)) > 0) {
        drained += static_cast<size_t>(count);
      }
      // Bounded, so that a count that never moves fails instead of hanging.
      for (int waited = 0; waited < 10000 && report.unpacked_bytes.load() == 0; ++waited) {
        usleep(1000);
      }
      seen = report.unpacked_bytes.load();
      while ((count = read(fd, buffer, sizeof buffer)) > 0) drained += static_cast<size_t>(count);
      close(fd);
    });
    MemoryLines lines;
    ExtractResult result =
        extract_archive(ArchiveSource{archive}, out.path(), way.settings, lines.file(), &report);
    reader.join();
    EXPECT_EQ(result, ExtractResult::kDone) << lines.take();
    EXPECT_EQ(drained, kEntrySize);
    EXPECT_GT(seen, 0u);
    EXPECT_LT(seen, kEntrySize);
    EXPECT_EQ(report.unpacked_bytes.load(), kEntrySize + 5);
  }
}

}  // namespace
