// Zstandard entries (ZIP method 93): every route of the launcher's own
// (whole, streamed, pieced) gives the source's bytes, on every way through
// the archive, and a package of them runs, lists and checks as any other.
#include <gtest/gtest.h>
#include <zstd.h>

#include <map>
#include <string>
#include <vector>

#include "extract/extraction_plan.h"
#include "extract/piece_index.h"
#include "extract/zstd_frames.h"
#include "extract/zstd_limits.h"
#include "tests/extractor_test_support.h"
#include "tests/test_support.h"
#include "tests/zip_fixtures.h"

namespace {

constexpr int kZstd = 93;

// One entry for each route, beside a deflated and a stored one: a small one
// decoded whole, a large one without an index in two frames (streamed when
// the whole-entry limit is below it), and one in pieces.
class ZstdArchive : public ::testing::Test {
 protected:
  // Writes a fresh archive for each test, with the sources kept beside it as the expected content.
  // The entries go in by hand and not in the map's order.
  void SetUp() override {
    sources["whole"] = sample_data(300000, 1);
    std::string first = sample_data(1500000, 2);
    std::string second = sample_data(1700000, 3);
    sources["streamed"] = first + second;
    // The remainder takes the content past its third full piece, so the index covers at least
    // four.
    sources["pieced"] = sample_data(3 * kPieceSize + 54321, 4);
    sources["deflated"] = sample_data(5000, 5);
    sources["stored"] = sample_data(700, 6);
    ZipFixtureEntry streamed{"streamed", sources["streamed"], 0100644, kZstd};
    // Two frames at different levels replace the single frame the fixture would make. Each frame's
    // header gives its own size, 1500000 or 1700000, while the entry's record gives the sum of
    // 3200000.
    streamed.zstd_data = zstd_frame(first) + zstd_frame(second, 9);
    write_zip_fixture(archive, {{"whole", sources["whole"], 0100644, kZstd},
                                streamed,
                                zstd_pieced_entry("pieced", sources["pieced"]),
                                {"deflated", sources["deflated"]},
                                {"stored", sources["stored"], 0100644, 0}});
  }

  // Each file as its source, and nothing else.
  void expect_sources_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& source : sources) {
      names.push_back(source.first);
      // Compared inside EXPECT_TRUE so that a mismatch names the file and does not print megabytes
      // of data.
      EXPECT_TRUE(read_file(dir + "/" + source.first) == source.second) << source.first;
    }
    // The map yields its names sorted, and list_dir is expected to return them in that order too.
    EXPECT_EQ(list_dir(dir), names);
  }

  TempDir work;
  // Must stay below work, since members are initialized in the order they are declared and this
  // one uses it.
  std::string archive = work / "z.zip";
  std::map<std::string, std::string> sources;
};

TEST_F(ZstdArchive, TakesTheRoutesOfDeflatedEntries) {
  ArchivePlan read = read_archive_plan(ArchiveSource{archive});
  ASSERT_TRUE(read.listed) << read.listing_failure;
  std::map<std::string, Route> routes;
  for (size_t i = 0; i < read.entries.size(); ++i) {
    // The plan's entries run parallel to the listed ones, so one index serves both.
    routes[read.entries[i].name] = read.plan.entries[i].route;
    EXPECT_EQ(read.plan.entries[i].verdict.verdict, Verdict::kWritten);
  }
  EXPECT_EQ(routes["whole"], Route::kWhole);
  // Without an index, it is decoded whole up to the whole-entry limit, as
  // a deflated entry is; the ways below with no limit stream it.
  EXPECT_EQ(routes["streamed"], Route::kWhole);
  EXPECT_EQ(routes["pieced"], Route::kPieced);
  EXPECT_EQ(routes["stored"], Route::kStored);
}

// The settings each extraction test goes through. A limit of 12u << 20 is 12582912 bytes, above
// the 3200000 of "streamed", which is then decoded whole; a limit of 0 sends it down the streaming
// route.
std::vector<Way> ways() {
  return {
      {"the launcher's settings", ExtractionSettings()},
      {"one worker", settings_with(1, 12u << 20)},
      {"four workers", settings_with(4, 12u << 20)},
      {"four workers, every entry without an index streamed", settings_with(4, 0)},
      {"one worker, the library reading all it can", library_way()},
      {"two workers, no budget for buffers of their own", settings_with(2, 12u << 20, 0)},
  };
}

TEST_F(ZstdArchive, ComesOutAsItsSourcesOnEveryWay) {
  for (const Way& way : ways()) {
    SCOPED_TRACE(way.label);
    // A new directory for each way, so files left by the way before cannot hide a missing one.
    TempDir out;
    ChildRun run =
        run_in_child([&] { return extract_archive_at(archive, out.path(), way.settings); });
    EXPECT_EQ(run.result, ExtractResult::kDone);
    EXPECT_EQ(run.out, "");
    expect_sources_in(out.path());
    ArchiveCheck check = check_archive_at(archive, way.settings);
    EXPECT_EQ(check.result, ExtractResult::kDone);
    // One string for each entry, five in all, and each empty: no entry has a failure to report.
    EXPECT_EQ(check.entry_failures, std::vector<std::string>(sources.size()));
  }
}

// An index whose starts miss the frames' bounds fails its pieces; the entry
// is then streamed whole, as frames need no index.
TEST_F(ZstdArchive, PiecesThatMissTheirFramesAreStreamedInstead) {
  ZipFixtureEntry pieced = zstd_pieced_entry("pieced", sources["pieced"]);
  PieceIndex index;
  // Decodes the index the fixture has just built, which gives the true starts to alter. The
  // compressed and uncompressed sizes are passed along with it.
  ASSERT_TRUE(find_piece_index(reinterpret_cast<const unsigned char*>(pieced.central_extra.data()),
                               pieced.central_extra.size(), pieced.zstd_data.size(),
                               pieced.content.size(), index));
  // The second piece now starts one byte inside its frame, and the first piece runs one byte into
  // it. The frames themselves are intact, so decoding them in sequence still works.
  index.starts[1] += 1;
  pieced.central_extra = encode_piece_index(kPieceSize, index.starts);
  // Replaces the fixture's archive with one holding this entry alone.
  write_zip_fixture(archive, {pieced});
  ArchivePlan read = read_archive_plan(ArchiveSource{archive});
  ASSERT_EQ(read.plan.entries.size(), 1u);
  // The plan still says pieced: the wrong start is not noticed until extraction, which then has to
  // change its route.
  EXPECT_EQ(read.plan.entries[0].route, Route::kPieced);
  TempDir out;
  ChildRun run = run_in_child([&] { return extract_archive_at(archive, out.path()); });
  EXPECT_EQ(run.result, ExtractResult::kDone);
  // The change of route is silent, as the file comes out right in the end.
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(read_file(out / "pieced") == sources["pieced"]);
}

// A package of such entries, run, listed and checked as a user would.
TEST_F(ZstdArchive, PackageRunsListsAndChecks) {
  PackageContents contents;
  contents.archive_path = archive;
  contents.command_template = "true";
  std::string package = work / "pkg.bin";
  make_package(contents, package);
  TempDir staging;
  ProcessResult run =
      run_process({package, "--sfx-extract-dir", staging.path(), "--sfx-extract-only"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The files land in a directory below the staging directory, and nothing but the sources may be
  // in it.
  expect_sources_in(staging / "pkg-dir");
  ProcessResult listed = run_process({package, "--sfx-list"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.out.find("Size  Method   Modified"), std::string::npos) << listed.out;
  // The size is that of the content, not of the compressed data, and the date is the fixed one the
  // fixture gives its entries.
  EXPECT_NE(listed.out.find("       3200000  zstd     2020-01-01T00:00:00Z  streamed\n"),
            std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("          5000  deflate  2020-01-01T00:00:00Z  deflated\n"),
            std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("           700  stored   2020-01-01T00:00:00Z  stored\n"),
            std::string::npos)
      << listed.out;
  ProcessResult check = run_process({package, "--sfx-check"});
  EXPECT_EQ(check.status, 0) << check.out;
  // rfind with position 0 matches at the start only, so the rest of the line may vary. The three
  // are "whole", "streamed" and "pieced".
  EXPECT_EQ(check.out.rfind("checked 5 entries (3 Zstandard), ", 0), 0u) << check.out;
}

// Frames decoded in one call each: concatenated ones, and the faults that
// stop them, each named.
TEST(ZstdFrames, DecodeWholeFramesOnly) {
  std::string a = sample_data(70000, 7);
  std::string b = sample_data(90000, 8);
  std::string frames = zstd_frame(a) + zstd_frame(b);
  // One decoder serves all the calls below, so each case also shows that the context still works
  // after a failed decode.
  ZstdDecoder decoder;
  ASSERT_NE(decoder.context(), nullptr);
  std::string out(a.size() + b.size(), '\0');
  ZstdResult whole = decode_zstd_frames(decoder.context(), frames.data(), frames.size(), &out[0],
                                        out.size());
  EXPECT_EQ(whole.fault, ZstdFault::kNone);
  EXPECT_EQ(whole.frames, 2u);
  EXPECT_TRUE(out == a + b);

  // Dropping three bytes cuts into the second frame; the first is still complete.
  ZstdResult cut = decode_zstd_frames(decoder.context(), frames.data(), frames.size() - 3,
                                      &out[0], out.size());
  EXPECT_EQ(cut.fault, ZstdFault::kTruncated);
  EXPECT_EQ(describe_zstd_fault(cut, out.size()), "its Zstandard data ends inside a frame");

  // Room for 159999 bytes, one fewer than the two sources hold together.
  ZstdResult longer = decode_zstd_frames(decoder.context(), frames.data(), frames.size(),
                                         &out[0], out.size() - 1);
  EXPECT_EQ(longer.fault, ZstdFault::kTooLong);
  EXPECT_EQ(describe_zstd_fault(longer, out.size() - 1),
            "its Zstandard data decodes to more than the 159999 bytes the record says");

  ZstdResult shorter = decode_zstd_frames(decoder.context(), frames.data(), frames.size(),
                                          &out[0], out.size() + 1);
  EXPECT_EQ(shorter.fault, ZstdFault::kTooShort);
  EXPECT_EQ(describe_zstd_fault(shorter, out.size() + 1),
            "its Zstandard data decodes to 160000 bytes, the record says 160001");

  std::string garbage = "not a frame at all";
  ZstdResult bad = decode_zstd_frames(decoder.context(), garbage.data(), garbage.size(), &out[0],
                                      out.size());
  // Undecodable data is told apart from truncated data, and its message carries the Zstandard
  // library's own error text.
  EXPECT_EQ(bad.fault, ZstdFault::kUndecodable);
  EXPECT_EQ(describe_zstd_fault(bad, out.size()),
            "its Zstandard data does not decode (Unknown frame descriptor)");
}

TEST(ZstdFrames, AWindowOverTheBoundIsRefusedUndecoded) {
  std::string content = sample_data(1000, 9);
  std::string at_bound = zstd_frame_with_window(content, kZstdWindowLogMax);
  // One step more in the exponent doubles the window, from 2097152 bytes to 4194304. The content
  // is 1000 bytes in both frames, so it is the window asked for that counts and not the size of
  // the data.
  std::string over = zstd_frame_with_window(content, kZstdWindowLogMax + 1);
  EXPECT_EQ(check_frame_window(at_bound.data(), at_bound.size()).fault, ZstdFault::kNone);
  ZstdResult refused = check_frame_window(over.data(), over.size());
  EXPECT_EQ(refused.fault, ZstdFault::kWindowTooLarge);
  EXPECT_EQ(describe_zstd_fault(refused, 1000),
            "a Zstandard frame asks for a window of 4194304 bytes, more than the 2097152 the "
            "launcher decodes with");
  ZstdDecoder decoder;
  std::string out(content.size(), '\0');
  EXPECT_EQ(decode_zstd_frames(decoder.context(), at_bound.data(), at_bound.size(), &out[0],
                               out.size())
                .fault,
            ZstdFault::kNone);
  EXPECT_EQ(out, content);
  // Decoding makes the check itself, so a caller that has not called check_frame_window gets the
  // same refusal.
  EXPECT_EQ(decode_zstd_frames(decoder.context(), over.data(), over.size(), &out[0], out.size())
                .fault,
            ZstdFault::kWindowTooLarge);
}

}  // namespace
