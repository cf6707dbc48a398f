// The route the plan gives each entry of an archive the generator made,
// for sizes on either side of every limit: the copy buffer, the whole-entry
// limit where pieces begin, and one worker's part of the buffer budget.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "extract/archive_file.h"
#include "extract/extraction_plan.h"
#include "extract/extraction_worker.h"
#include "extract/listed_archive.h"
#include "extract/piece_index.h"
#include "tests/extractor_test_support.h"
#include "tests/test_support.h"
#include "tools/directory_zipper.h"

namespace {

// Text-like bytes, which deflate to about a third.
std::string text_of(size_t size) {
  std::string data;
  uint32_t state = 7;
  while (data.size() < size) {
    state = state * 1103515245 + 12345;
    data += state % 5 == 0 ? std::string(1, static_cast<char>(state >> 16)) : "word ";
  }
  data.resize(size);
  return data;
}

// Bytes that do not deflate at all.
std::string noise_of(size_t size) {
  std::string data(size, '\0');
  uint64_t state = 88172645463325252ull;
  for (char& c : data) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = static_cast<char>(state);
  }
  return data;
}

struct PlannedArchive {
  std::vector<ListedEntry> entries;
  ExtractionPlan plan;
  // The plan's entry by name.
  const PlannedEntry& operator[](const std::string& name) const {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].name == name) return plan.entries[i];
    }
    ADD_FAILURE() << "no entry " << name;
    static const PlannedEntry none;
    return none;
  }
};

PlannedArchive plan_of(const std::string& zip, const ExtractionSettings& settings,
                       unsigned workers) {
  PlannedArchive planned;
  ArchiveFile file = open_archive_file(ArchiveSource{zip});
  EXPECT_NE(file.handle, nullptr);
  if (file.handle == nullptr) return planned;
  EXPECT_TRUE(list_entries(file, planned.entries, stderr));
  planned.plan = plan_extraction(file, planned.entries, settings, workers);
  unzClose(file.handle);
  return planned;
}

// Made once for the suite: compressing it takes a few seconds.
class GeneratedArchive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work = new TempDir;
    payload = *work / "payload";
    archive = *work / "a.zip";
    const std::map<std::string, std::string> files = {
        {"empty", ""},
        {"small", text_of(1000)},
        {"one_piece", text_of(kPieceSize)},
        {"below_pieces", text_of(kLeastPiecedSize - 1)},
        {"at_pieces", text_of(kLeastPiecedSize)},
        {"above_pieces", text_of(kLeastPiecedSize + 1)},
        {"noise_below_pieces", noise_of(kLeastPiecedSize - 1)},
        {"noise_at_pieces", noise_of(kLeastPiecedSize)},
    };
    mkdir(payload.c_str(), 0755);
    mkdir((payload + "/dir").c_str(), 0755);
    for (const auto& [name, data] : files) write_file(payload + "/" + name, data);
    ASSERT_TRUE(zip_directory_tree(payload, archive, stderr));
  }
  static void TearDownTestSuite() {
    delete work;
    work = nullptr;
  }

  static TempDir* work;
  static std::string payload;
  static std::string archive;
};

TempDir* GeneratedArchive::work = nullptr;
std::string GeneratedArchive::payload;
std::string GeneratedArchive::archive;

TEST_F(GeneratedArchive, EachEntryTakesTheRouteOfItsSize) {
  ExtractionSettings settings;
  settings.pages = {4096, 2u << 20};
  PlannedArchive planned = plan_of(archive, settings, 4);
  ASSERT_EQ(planned.plan.entry_count, planned.entries.size());
  EXPECT_EQ(planned["dir/"].route, Route::kDirectory);
  // Whole in the copy buffer, then in a buffer of its own, up to the size
  // from which the generator pieces a file.
  for (const char* name : {"empty", "small"}) {
    EXPECT_EQ(planned[name].route, Route::kWhole) << name;
    EXPECT_LE(planned[name].buffer_size, kCopyBufferSize) << name;
  }
  for (const char* name : {"one_piece", "below_pieces"}) {
    EXPECT_EQ(planned[name].route, Route::kWhole) << name;
    EXPECT_GT(planned[name].buffer_size, kCopyBufferSize) << name;
  }
  // Every entry the generator pieces is inflated in pieces.
  for (const char* name : {"at_pieces", "above_pieces", "noise_at_pieces"}) {
    EXPECT_EQ(planned[name].route, Route::kPieced) << name;
    ASSERT_LT(planned[name].pieces, planned.plan.piece_indexes.size()) << name;
  }
  EXPECT_EQ(planned.plan.piece_indexes[planned["above_pieces"].pieces].starts.size(), 3u);
  // Data that grows as it deflates is whole too, below the whole-entry limit.
  EXPECT_EQ(planned["noise_below_pieces"].route, Route::kWhole);
  for (const PlannedEntry& entry : planned.plan.entries) {
    EXPECT_EQ(entry.verdict.verdict, Verdict::kWritten);
  }
}

// The limit holds for the compressed bytes as for the inflated ones.
TEST_F(GeneratedArchive, DataThatGrowsAsItDeflatesCountsItsCompressedSize) {
  ExtractionSettings settings;
  settings.pages = {4096, 2u << 20};
  settings.whole_entry_limit = kLeastPiecedSize;
  PlannedArchive planned = plan_of(archive, settings, 4);
  EXPECT_EQ(planned["below_pieces"].route, Route::kWhole);
  EXPECT_EQ(planned["noise_below_pieces"].route, Route::kStream);
}

// The budget is all the workers', however many there are: a buffer larger
// than all of it streams; pieces and the copy buffer need none of it.
TEST_F(GeneratedArchive, WhatDoesNotFitTheBudgetStreams) {
  ExtractionSettings settings;
  settings.pages = {4096, 2u << 20};
  settings.parallel_min_bytes = 0;
  settings.parallel_min_entries = 0;
  settings.inflate_budget = 2u << 20;
  for (unsigned workers : {4u, 1u}) {
    SCOPED_TRACE(workers);
    PlannedArchive planned = plan_of(archive, settings, workers);
    EXPECT_EQ(planned.plan.workers, workers);
    EXPECT_EQ(planned["small"].route, Route::kWhole);
    EXPECT_EQ(planned["one_piece"].route, Route::kWhole);
    EXPECT_EQ(planned["below_pieces"].route, Route::kStream);
    EXPECT_EQ(planned["at_pieces"].route, Route::kPieced);
  }
}

// A ZIP attached as it is has no piece index: its deflated entries are
// inflated whole up to the whole-entry limit, not streamed from the size
// the generator would have pieced them.
TEST(PlainZip, EntriesWithoutAnIndexAreWholeUpToTheLimit) {
  TempDir work;
  std::string archive = work / "plain.zip";
  python_zip(archive, R"(line = b'a plain archive, made without pieces\n'
add('five_mib', line * (5 * 2**20 // len(line)), zipfile.ZIP_DEFLATED)
add('past_limit', line * (13 * 2**20 // len(line)), zipfile.ZIP_DEFLATED)
)");
  ExtractionSettings settings;
  settings.pages = {4096, 2u << 20};
  PlannedArchive planned = plan_of(archive, settings, 2);
  EXPECT_EQ(planned["five_mib"].route, Route::kWhole);
  EXPECT_GT(planned["five_mib"].buffer_size, kLeastPiecedSize);
  EXPECT_EQ(planned["past_limit"].route, Route::kStream);
  EXPECT_TRUE(planned.plan.piece_indexes.empty());
}

// An index that does not fit its entry is bad input: the library reads
// that entry, and no other route is tried first.
TEST_F(GeneratedArchive, AnIndexThatDoesNotFitLeavesTheEntryToTheLibrary) {
  std::string bytes = read_file(archive);
  // Every index's piece size, 1 MiB, becomes 512 KiB: twice the pieces it lists.
  const std::string index_head("\x64\x6c", 2), piece_size("\x01\x00\x00\x10\x00", 5);
  size_t changed = 0;
  for (size_t at = bytes.find(index_head); at != std::string::npos;
       at = bytes.find(index_head, at + 1)) {
    if (bytes.compare(at + 4, piece_size.size(), piece_size) != 0) continue;
    bytes[at + 7] = '\x08';
    ++changed;
  }
  ASSERT_GE(changed, 3u);
  std::string unfit = *work / "unfit.zip";
  write_file(unfit, bytes);
  ExtractionSettings settings;
  settings.pages = {4096, 2u << 20};
  PlannedArchive planned = plan_of(unfit, settings, 2);
  for (const char* name : {"at_pieces", "above_pieces", "noise_at_pieces"}) {
    EXPECT_EQ(planned[name].route, Route::kLibrary) << name;
  }
  EXPECT_EQ(planned["below_pieces"].route, Route::kWhole);
  EXPECT_TRUE(planned.plan.piece_indexes.empty());
}

// Without direct reads the library reads every entry's data.
TEST_F(GeneratedArchive, WithoutDirectReadsTheLibraryReadsAll) {
  ExtractionSettings settings;
  settings.pages = {4096, 2u << 20};
  settings.direct_reads = false;
  PlannedArchive planned = plan_of(archive, settings, 2);
  for (size_t i = 0; i < planned.entries.size(); ++i) {
    Route expected = planned.entries[i].name == "dir/" ? Route::kDirectory : Route::kLibrary;
    EXPECT_EQ(planned.plan.entries[i].route, expected) << planned.entries[i].name;
  }
}

}  // namespace
