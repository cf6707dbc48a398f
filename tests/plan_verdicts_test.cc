// The verdict on each entry, read without writing anything, and the
// extraction that follows it: a run fails exactly when some entry's verdict
// says it fails the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/extraction_plan.h"
#include "tests/extractor_test_support.h"
#include "tests/test_support.h"
#include "tests/zip_fixtures.h"

namespace {

// Checks that the verdicts read from an archive agree with what extracting it does. Each table row
// is written as a fixture zip, read with read_archive_plan and compared with its expected
// verdicts, then extracted into a second directory, where the result has to follow from those
// verdicts. A second test damages the end record and expects no list at all, with the run's output
// equal to the stored listing failure.
struct VerdictCase {
  const char* label;
  std::vector<ZipFixtureEntry> entries;
  std::vector<ExpectedVerdict> verdicts;
};

TEST(EntryVerdicts, FollowTheNamesAndRecordsAsTheExtractionDoes) {
  // 300 characters in all, but the part after the slash has 298, more than the 255 bytes Linux
  // file systems commonly take for one name.
  const std::string long_name = "d/" + std::string(298, 'n');
  // Verdicts stand in entry order, and the number in one is the index of the other entry involved:
  // for a, b, ./a the first is passed over because entry 2 replaces it.
  const std::vector<VerdictCase> cases = {
      {"files and directories", {{"d/", ""}, {"d/f", "x"}, {"g", "y"}},
       {kWritten, kWritten, kWritten}},
      {"a name reaching outside",
       {{"../up", "x"}, {"/abs", "x"}, {"ok", "y"}},
       {{Verdict::kPassedOver, VerdictReason::kUnsafeName, 0},
        {Verdict::kPassedOver, VerdictReason::kUnsafeName, 0},
        kWritten}},
      {"the same file twice",
       {{"a", "1"}, {"b", "2"}, {"./a", "3"}},
       {{Verdict::kPassedOver, VerdictReason::kReplaced, 2}, kWritten, kWritten}},
      {"a file below a file", {{"a", "1"}, {"a/b", "2"}},
       {kWritten, fails_run(VerdictReason::kPathTaken, 0)}},
      {"a file where a directory was made", {{"a/b", "1"}, {"a", "2"}},
       {kWritten, fails_run(VerdictReason::kPathTaken, 0)}},
      {"a directory entry over a file", {{"a", "1"}, {"a/", ""}},
       {kWritten, fails_run(VerdictReason::kPathTaken, 0)}},
      {"a file over a directory entry", {{"a/", ""}, {"a", "1"}},
       {kWritten, fails_run(VerdictReason::kPathTaken, 0)}},
      {"a backslash cut beside a file", {{"p/q", "1"}, {"p/q\\r/f", "2"}},
       {kWritten, kWritten}},
      {"a directory cut at a backslash, then that name as a file",
       {{"x\\y/f", "1"}, {"x\\y", "2"}},
       {kWritten, fails_run(VerdictReason::kPathTaken, 0)}},
      {"backslashes alone", {{"a\\b", "1"}, {"a\\c", "2"}, {"a", "3"}},
       {kWritten, kWritten, kWritten}},
      {"a name that names no file", {{"ok", "1"}, {"d/.", "2"}},
       {kWritten, fails_run(VerdictReason::kNoFileName)}},
      {"a name too long", {{long_name, "x"}, {"ok", "1"}},
       {fails_run(VerdictReason::kNameTooLong), kWritten}},
      {"a method the launcher lacks, whatever the name",
       {{"../packed.bz2", "BZh91AY&SY", 0100644, 12}},
       {fails_run(VerdictReason::kUnsupportedMethod)}},
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir scratch;
    std::string zip = scratch / "a.zip";
    write_zip_fixture(zip, c.entries);
    expect_verdicts(read_archive_plan(ArchiveSource{zip}), c.verdicts);
    // A fatal failure inside a helper only leaves that helper, so the test has to stop here
    // itself.
    ASSERT_FALSE(HasFatalFailure());
    bool fails = false;
    for (const ExpectedVerdict& verdict : c.verdicts) {
      // Entries passed over do not count: a row of unsafe names and one good file still expects
      // kDone.
      fails = fails || verdict.verdict == Verdict::kFailsRun;
    }
    // Reading the plan must leave nothing beside the archive.
    EXPECT_EQ(list_dir(scratch.path()), std::vector<std::string>{"a.zip"});

    TempDir target;
    ChildRun run = extract(zip, target.path());
    EXPECT_EQ(run.result, fails ? ExtractResult::kEntryFailed : ExtractResult::kDone) << run.out;
  }
}

// The bytes of an archive's end record, which follows its central directory.
size_t end_record_at(const std::string& bytes) {
  // The last match counts, since the same four bytes could also occur earlier, in an entry's data.
  return bytes.rfind(std::string("PK\x05\x06", 4));
}

// Central directories that do not end where the end record says: the
// launcher writes nothing, and the verdicts say so.
TEST(EntryVerdicts, ADirectoryTheLauncherCannotWalkIsNotListed) {
  struct Damage {
    const char* label;
    void (*apply)(std::string& bytes);
  };
  const Damage damages[] = {
      {"an end record counting 2 of 3 entries",
       [](std::string& bytes) {
         size_t end = end_record_at(bytes);
         // Offsets 8 and 10 hold the entry counts for this disk and for the whole archive; both
         // change, as minizip refuses to open an archive where they differ.
         bytes[end + 8] = 2;
         bytes[end + 10] = 2;
       }},
      {"padding behind the central directory, counted in its size",
       [](std::string& bytes) {
         size_t end = end_record_at(bytes);
         bytes.insert(end, 16, '\0');
         // The insertion moved the record 16 bytes on, so its fields are found from the new place.
         end += 16;
         // Only the low byte of the directory size is raised, which needs a sum below 256.
         bytes[end + 12] = static_cast<char>(static_cast<unsigned char>(bytes[end + 12]) + 16);
       }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.label);
    TempDir scratch;
    std::string zip = scratch / "a.zip";
    write_zip_fixture(zip, {{"a", "1"}, {"b", "2"}, {"c", "3"}});
    std::string bytes = read_file(zip);
    damage.apply(bytes);
    write_file(zip, bytes);
    ArchivePlan read = read_archive_plan(ArchiveSource{zip});
    EXPECT_TRUE(read.opened);
    EXPECT_FALSE(read.listed);
    // -103 is minizip's UNZ_BADZIPFILE.
    EXPECT_EQ(read.listing_failure, "error -103 with zipfile in unzGoToNextFile\n");
    // Entries read before the walk failed are not kept either.
    EXPECT_TRUE(read.plan.entries.empty());

    TempDir target;
    ChildRun run = extract(zip, target.path());
    EXPECT_EQ(run.result, ExtractResult::kEntryFailed);
    EXPECT_EQ(run.out, read.listing_failure);
  }
}

}  // namespace
