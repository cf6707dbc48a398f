// Archives laid out to harm whoever unpacks or checks them: entries whose
// bytes overlap (the shape of a bomb that inflates one stream for every
// entry), recorded sizes their data cannot hold, a placeholder size, a NUL
// byte in a name. The plan judges each from the headers alone, and a run of
// a real package and its --sfx-check follow that verdict without inflating
// anything the verdict refuses. Zstandard frames that no encoder writes
// (a window over the launcher's bound, a frame cut short, a content size
// that lies, no frame at all) pass the plan and fail their entry when it
// is decoded, with a line naming the reason, in bounded memory.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "base/printable_text.h"
#include "extract/archive_extractor.h"
#include "extract/archive_file.h"
#include "extract/extraction_plan.h"
#include "extract/listed_archive.h"
#include "tests/extractor_test_support.h"
#include "tests/test_support.h"
#include "tests/zip_fixtures.h"

namespace {

const char kPlaceholderWarning[] =
    "its size is recorded as 0xFFFFFFFF and the launcher reads no Zip64 record: counted as "
    "4 GiB - 1, the most it may write";

// What an archive should come to, once it is written.
struct HostileCase {
  std::vector<ExpectedVerdict> verdicts;
  // The run's line when the archive is refused, or its start when it does
  // not end in a line end; empty when it unpacks.
  std::string run_line;
  // The problem line of --sfx-check; empty when it passes.
  std::string check_line;
  // Its reason, which the generator gives when it refuses the archive.
  std::string reason;
  std::vector<std::string> first_warnings;  // of the first entry
  // The plan lets the archive through, and its data fails the entry: the
  // run fails with run_line after what went before, and the package is made.
  bool fails_at_data = false;
};

struct HostileRow {
  const char* label;
  // Writes the archive at the path and says what it should come to.
  std::function<HostileCase(const std::string& path)> make;
};

std::string compressed_size_of(const std::string& path, const std::string& name) {
  ArchivePlan read = read_archive_plan(ArchiveSource{path});
  for (const ListedEntry& entry : read.entries) {
    if (entry.name == name) return std::to_string(entry.compressed_size);
  }
  ADD_FAILURE() << "no entry " << name;
  return "";
}

constexpr int kZstd = 93;

// A Zstandard entry of that name whose data is the frames given, and what
// decoding it comes to: the entry's line, as a run and a check show it.
HostileCase zstd_data_failure(const std::string& path, const std::string& name,
                              const std::string& content, const std::string& frames,
                              const std::string& reason) {
  ZipFixtureEntry entry{name, content, 0100644, kZstd};
  entry.zstd_data = frames;
  write_zip_fixture(path, {{"first", "before it"}, entry});
  std::string line = "entry " + name + ": " + reason;
  return HostileCase{{kWritten, kWritten}, line + "\n", "problem: " + line, reason, {}, true};
}

// Words, which compress.
std::string some_words(size_t size) {
  std::string words;
  for (unsigned i = 0; words.size() < size; ++i) words += "word" + std::to_string(i % 97) + " ";
  return words.substr(0, size);
}

// The rows some tests make alone.
const char kSharedHeaderRow[] = "a second record of one local header";
const char kPlaceholderRow[] = "a placeholder size and no Zip64 record";
const char kNulRow[] = "a NUL byte in a name";

std::vector<HostileRow> hostile_rows() {
  return {
      {"a Zstandard frame asking for a window over the launcher's bound",
       [](const std::string& path) {
         // 64 MiB: within libzstd's own default limit, refused by the launcher's.
         std::string content = some_words(1000);
         return zstd_data_failure(path, "window", content, zstd_frame_with_window(content, 26),
                                  "a Zstandard frame asks for a window of 67108864 bytes, more "
                                  "than the 2097152 the launcher decodes with");
       }},
      {"a Zstandard frame cut short",
       [](const std::string& path) {
         std::string content = some_words(300000);
         std::string frame = zstd_frame(content);
         return zstd_data_failure(path, "cut", content, frame.substr(0, frame.size() - 7),
                                  "its Zstandard data ends inside a frame");
       }},
      {"a Zstandard frame whose content size lies",
       [](const std::string& path) {
         std::string content = some_words(200);
         std::string frame = zstd_frame(content);
         frame[5] = static_cast<char>(190);  // the one-byte size of a single-segment frame
         return zstd_data_failure(path, "lies", content, frame,
                                  "its Zstandard data does not decode (Data corruption detected)");
       }},
      {"a Zstandard entry that decodes to more than its record",
       [](const std::string& path) {
         std::string content = some_words(5000);
         HostileCase expected = zstd_data_failure(
             path, "more", content, zstd_frame(content),
             "its Zstandard data decodes to more than the 4000 bytes the record says");
         std::string bytes = read_file(path);
         set_entry_field(bytes, "more", ZipField::kUncompressedSize, 4000);
         write_file(path, bytes);
         return expected;
       }},
      {"a Zstandard entry whose data is no frame",
       [](const std::string& path) {
         return zstd_data_failure(path, "garbage", "plain text", "plain text, not a frame",
                                  "its Zstandard data does not decode (Unknown frame descriptor)");
       }},
      {kSharedHeaderRow,
       [](const std::string& path) {
         write_zip_fixture(path, {{"a", "shared data"}});
         std::string bytes = read_file(path);
         add_sharing_records(bytes, "a", {"b"});
         write_file(path, bytes);
         return HostileCase{{kWritten, fails_run(VerdictReason::kDataOverlaps, 0)},
                            "error: entry 'b': its data overlaps that of entry 'a'\n",
                            "problem: entry b: its data overlaps that of entry 'a'",
                            "its data overlaps that of entry 'a'",
                            {}};
       }},
      {"an entry whose header and data lie inside another's stored data",
       [](const std::string& path) {
         const std::string inner_data(5000, 'i');
         write_zip_fixture(path, {{"b", inner_data}});
         std::string inner = read_file(path);
         inner.resize(inner.find(std::string("PK\x01\x02", 4)));
         write_zip_fixture(path, {{"a", inner, 0100644, 0}, {"b", inner_data}});
         std::string bytes = read_file(path);
         set_entry_field(bytes, "b", ZipField::kLocalHeaderOffset,
                         static_cast<uint32_t>(local_header_at(bytes, "a") + 30 + 1));
         write_file(path, bytes);
         return HostileCase{{kWritten, fails_run(VerdictReason::kDataOverlaps, 0)},
                            "error: entry 'b': its data overlaps that of entry 'a'\n",
                            "problem: entry b: its data overlaps that of entry 'a'",
                            "its data overlaps that of entry 'a'",
                            {}};
       }},
      {"a deflated entry recording more than 1032 bytes for each of its own",
       [](const std::string& path) {
         write_zip_fixture(path, {{"ok", "fine"}, {"zeros", std::string(100000, '\0')}});
         std::string compressed = compressed_size_of(path, "zeros");
         uint32_t claimed = static_cast<uint32_t>(std::stoul(compressed) * 1032 + 259);
         std::string bytes = read_file(path);
         set_entry_field(bytes, "zeros", ZipField::kUncompressedSize, claimed);
         write_file(path, bytes);
         std::string reason = "its recorded size of " + std::to_string(claimed) +
                              " bytes is more than " + compressed +
                              " bytes of deflated data can hold (at most 1032 bytes each)";
         return HostileCase{{kWritten, fails_run(VerdictReason::kSizeBeyondData)},
                            "error: entry 'zeros': " + reason + "\n",
                            "problem: entry zeros: " + reason, reason, {}};
       }},
      {"a Zstandard entry recording more than 32768 bytes for each of its own",
       [](const std::string& path) {
         ZipFixtureEntry entry{"zeros", std::string(100000, '\0'), 0100644, kZstd};
         write_zip_fixture(path, {{"ok", "fine"}, entry});
         std::string compressed = compressed_size_of(path, "zeros");
         uint32_t claimed = static_cast<uint32_t>(std::stoul(compressed) * 32768 + 1);
         std::string bytes = read_file(path);
         set_entry_field(bytes, "zeros", ZipField::kUncompressedSize, claimed);
         write_file(path, bytes);
         std::string reason = "its recorded size of " + std::to_string(claimed) +
                              " bytes is more than " + compressed +
                              " bytes of Zstandard data can hold (at most 32768 bytes each)";
         return HostileCase{{kWritten, fails_run(VerdictReason::kSizeBeyondData)},
                            "error: entry 'zeros': " + reason + "\n",
                            "problem: entry zeros: " + reason, reason, {}};
       }},
      {"a stored entry recording more than its bytes",
       [](const std::string& path) {
         write_zip_fixture(path, {{"stored", "0123456789", 0100644, 0}});
         std::string bytes = read_file(path);
         set_entry_field(bytes, "stored", ZipField::kUncompressedSize, 11);
         write_file(path, bytes);
         std::string reason = "its recorded size of 11 bytes is more than its 10 stored bytes";
         return HostileCase{{fails_run(VerdictReason::kSizeBeyondData)},
                            "error: entry 'stored': " + reason + "\n",
                            "problem: entry stored: " + reason, reason, {}};
       }},
      {kPlaceholderRow,
       [](const std::string& path) {
         write_zip_fixture(path, {{"big", "small after all"}, {"after", "x"}});
         std::string bytes = read_file(path);
         set_entry_field(bytes, "big", ZipField::kUncompressedSize, 0xFFFFFFFFu);
         write_file(path, bytes);
         return HostileCase{{kWritten, kWritten}, "", "", "", {kPlaceholderWarning}};
       }},
      {kNulRow,
       [](const std::string& path) {
         write_zip_fixture(path, {{"toolXjunk", "#!/bin/sh\n", 0100755}});
         std::string bytes = read_file(path);
         rename_entry(bytes, "toolXjunk", std::string("tool\0junk", 9));
         write_file(path, bytes);
         return HostileCase{{fails_run(VerdictReason::kNulInName)},
                            "error: entry 'tool",  // the rest shows the NUL
                            "problem: entry tool\\x00junk: its name holds a NUL byte, where the "
                            "name the launcher writes would end",
                            "its name holds a NUL byte, where the name the launcher writes would "
                            "end",
                            {}};
       }},
  };
}

// The row of that label, to make its archive alone.
HostileRow hostile_row(const std::string& label) {
  for (HostileRow& row : hostile_rows()) {
    if (row.label == label) return row;
  }
  ADD_FAILURE() << "no row " << label;
  return {"", [](const std::string&) { return HostileCase(); }};
}

// The first entry's name as the listings show it.
std::string row_first_name(const std::string& zip) {
  ArchivePlan read = read_archive_plan(ArchiveSource{zip});
  return read.entries.empty() ? "" : printable_text(read.entries[0].name);
}

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

void expect_plan(const std::string& zip, const HostileCase& expected) {
  ArchivePlan read = read_archive_plan(ArchiveSource{zip});
  expect_verdicts(read, expected.verdicts);
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(read.plan.refused, !expected.run_line.empty() && !expected.fails_at_data);
  if (read.plan.refused) {
    EXPECT_EQ(read.plan.entry_count, 0u);
  }
  EXPECT_EQ(describe_warnings(read.entries, 0), expected.first_warnings);
}

// Under 32 MiB, as every run of the launcher.
constexpr long kMostResidentKb = 32 * 1024;

// The entry before it is written, then the run fails at the entry with its
// line and leaves nothing; the check names it; all in bounded memory.
void expect_data_failure(const std::string& package, const std::string& staging,
                         const HostileCase& expected, const ProcessResult& run,
                         const ProcessResult& check, const ProcessResult& shown) {
  EXPECT_EQ(shown.out.find("(fails the run: "), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("  zstd     "), std::string::npos) << shown.out;
  EXPECT_EQ(run.status, 252);
  EXPECT_NE(run.out.find(expected.run_line), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "-E- No valid attachment found\n");
  EXPECT_EQ(list_dir(staging), std::vector<std::string>{});
  EXPECT_EQ(check.status, 252);
  EXPECT_TRUE(has_line(check.out, expected.check_line)) << check.out;
  for (const char* option : {"--sfx-extract-only", "--sfx-check"}) {
    TempDir own;
    long peak = peak_rss_kb({package, "--sfx-extract-dir", own.path(), option});
    EXPECT_GT(peak, 0) << option;
    EXPECT_LT(peak, kMostResidentKb) << option;
  }
}

TEST(HostileArchiveVerdicts, ThePlanRefusesAndTheRunAndCheckFollow) {
  for (const HostileRow& row : hostile_rows()) {
    SCOPED_TRACE(row.label);
    TempDir work, staging;
    std::string zip = work / "a.zip";
    HostileCase expected = row.make(zip);
    expect_plan(zip, expected);

    PackageContents contents;
    contents.archive_path = zip;
    contents.command_template = "true";
    std::string package = work / "pkg.bin";
    make_package(contents, package);
    ProcessResult run =
        run_process({package, "--sfx-extract-dir", staging.path(), "--sfx-extract-only"});
    std::string extracting = "Extracting to " + staging.path() + "/pkg-dir ...";
    ProcessResult check = run_process({package, "--sfx-check"});
    // The generator's --verify and --inspect agree with the package's own
    // --sfx-check, --sfx-info and --sfx-list: one checker, one inspector.
    ProcessResult verified = run_process({kGeneratorBinary, "--verify", package});
    ProcessResult inspected = run_process({kGeneratorBinary, "--inspect", package});
    ProcessResult shown = run_process({package, "--sfx-info", "--sfx-list"});
    EXPECT_EQ(inspected.out, shown.out);
    // Every line of the package's own check is one of --verify's, which adds
    // what only it checks (here: "true" is no program of the attachment).
    for (size_t at = 0, end; (end = check.out.find('\n', at)) != std::string::npos; at = end + 1) {
      std::string line = check.out.substr(at, end - at);
      if (line.rfind("checked ", 0) == 0) continue;
      EXPECT_TRUE(has_line(verified.out, line)) << line << "\n" << verified.out;
    }
    if (check.status != 0) {
      EXPECT_NE(verified.status, 0);
    }
    for (const std::string& warning : expected.first_warnings) {
      const std::string line = "warning: entry " + row_first_name(zip) + ": " + warning;
      EXPECT_TRUE(has_line(check.out, line)) << check.out;
      EXPECT_TRUE(has_line(verified.out, line)) << verified.out;
    }
    if (expected.run_line.empty()) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, extracting + " Done\n");
      EXPECT_EQ(check.status, 0) << check.out;
      continue;
    }
    if (expected.fails_at_data) {
      expect_data_failure(package, staging.path(), expected, run, check, shown);
      EXPECT_TRUE(has_line(verified.out, expected.check_line)) << verified.out;
      continue;
    }
    EXPECT_TRUE(has_line(verified.out, expected.check_line)) << verified.out;
    EXPECT_NE(shown.out.find("(fails the run: "), std::string::npos) << shown.out;
    EXPECT_EQ(run.status, 252);
    if (expected.run_line.back() == '\n') {
      EXPECT_EQ(run.out, extracting + expected.run_line);
    } else {
      EXPECT_EQ(run.out.substr(0, extracting.size() + expected.run_line.size()),
                extracting + expected.run_line);
    }
    EXPECT_EQ(run.err, "-E- No valid attachment found\n");
    EXPECT_EQ(list_dir(staging.path()), std::vector<std::string>{});
    EXPECT_EQ(check.status, 252);
    EXPECT_TRUE(has_line(check.out, expected.check_line)) << check.out;
    // The generator judges with the same plan, and makes no package of it.
    ProcessResult made =
        run_process({kGeneratorBinary, "-a", zip, "-c", "true", "-o", work / "made.bin"});
    EXPECT_NE(made.status, 0);
    EXPECT_NE(made.err.find(expected.reason + "\n"), std::string::npos) << made.err;
    EXPECT_FALSE(path_exists(work / "made.bin"));
  }
}

// A placeholder size unpacks as far as its data goes; the library stops it
// at 4 GiB - 1.
TEST(HostileArchiveVerdicts, APlaceholderSizeUnpacksItsData) {
  TempDir work, staging;
  std::string zip = work / "a.zip";
  hostile_row(kPlaceholderRow).make(zip);
  PackageContents contents;
  contents.archive_path = zip;
  contents.command_template = "true";
  make_package(contents, work / "pkg.bin");
  ProcessResult run =
      run_process({work / "pkg.bin", "--sfx-extract-dir", staging.path(), "--sfx-extract-only"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(staging / "pkg-dir/big"), "small after all");
  EXPECT_EQ(read_file(staging / "pkg-dir/after"), "x");
}

// Every way data takes stops at the recorded size: what lies beyond is
// never written, and a check reads no further. The CRC recorded is that of
// the bytes up to there, so the entry unpacks.
TEST(HostileArchiveVerdicts, DataPastItsRecordedSizeIsNeverWritten) {
  TempDir work;
  std::string zip = work / "a.zip";
  std::string data;
  for (int i = 0; data.size() < 300000; ++i) data += "line " + std::to_string(i) + "\n";
  data.resize(300000);
  write_zip_fixture(zip, {{"long", data}});
  const size_t recorded = 299000;
  std::string bytes = read_file(zip);
  set_entry_field(bytes, "long", ZipField::kUncompressedSize, recorded);
  set_entry_field(bytes, "long", ZipField::kCrc,
                  static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                              static_cast<uInt>(recorded))));
  write_file(zip, bytes);
  Way ways[] = {{"inflated whole", {}}, {"streamed", {}}, {"by the library", {}}};
  ways[1].settings.whole_entry_limit = 0;
  ways[2].settings.direct_reads = false;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.label);
    const ExtractionSettings& settings = way.settings;
    TempDir target;
    ChildRun run = run_in_child([&] { return extract_archive_at(zip, target.path(), settings); });
    EXPECT_EQ(run.result, ExtractResult::kDone) << run.out;
    EXPECT_EQ(read_file(target / "long"), data.substr(0, recorded));
    ArchiveCheck check = check_archive_at(zip, settings);
    EXPECT_EQ(check.result, ExtractResult::kDone);
    EXPECT_EQ(check.entry_failures, std::vector<std::string>{""});
  }
}

// Bytes ahead of an archive whose offsets leave them out (as in a
// self-extracting archive) shift every offset alike, the local headers'
// too: the same entries overlap or not.
TEST(HostileArchiveVerdicts, BytesAheadOfTheArchiveShiftTheExtents) {
  TempDir work;
  std::string honest = work / "honest.zip";
  write_zip_fixture(honest, {{"a", "one"}, {"b", "two"}});
  std::string sharing = work / "sharing.zip";
  hostile_row(kSharedHeaderRow).make(sharing);
  for (const std::string& zip : {honest, sharing}) {
    SCOPED_TRACE(zip);
    write_file(zip, std::string(1000, 'J') + read_file(zip));
    ArchivePlan read = read_archive_plan(ArchiveSource{zip});
    ASSERT_TRUE(read.listed);
    ASSERT_EQ(read.plan.entries.size(), 2u);
    EXPECT_EQ(read.entries[1].local_header, zip == honest ? 1000u + 30 + 1 + 5 : 1000u);
    EXPECT_EQ(read.plan.entries[1].verdict.reason,
              zip == honest ? VerdictReason::kNone : VerdictReason::kDataOverlaps);
  }
}

// Deflate's own limit, and not a byte less, is allowed.
TEST(HostileArchiveVerdicts, ASizeUpToDeflatesLimitIsNoProblem) {
  TempDir work;
  std::string zip = work / "a.zip";
  write_zip_fixture(zip, {{"zeros", std::string(100000, '\0')}});
  uint32_t limit = static_cast<uint32_t>(std::stoul(compressed_size_of(zip, "zeros")) * 1032 + 258);
  for (uint32_t claimed : {limit, limit + 1}) {
    SCOPED_TRACE(claimed);
    std::string bytes = read_file(zip);
    set_entry_field(bytes, "zeros", ZipField::kUncompressedSize, claimed);
    write_file(work / "claimed.zip", bytes);
    ArchivePlan read = read_archive_plan(ArchiveSource{work / "claimed.zip"});
    ASSERT_EQ(read.plan.entries.size(), 1u);
    EXPECT_EQ(read.plan.entries[0].verdict.reason,
              claimed == limit ? VerdictReason::kNone : VerdictReason::kSizeBeyondData);
  }
}

// The name is read by its recorded length, as the generator reads it.
TEST(HostileArchiveVerdicts, ANameIsListedWithItsNulBytes) {
  TempDir work;
  std::string zip = work / "a.zip";
  hostile_row(kNulRow).make(zip);
  ArchivePlan read = read_archive_plan(ArchiveSource{zip});
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].name, std::string("tool\0junk", 9));
  EXPECT_EQ(describe_verdict(read.entries, read.plan, 0),
            "its name holds a NUL byte, where the name the launcher writes would end");
}

// Thousands of records of one deflated megabyte of zeros: each would
// inflate it again. The run and the check refuse it from the headers, and
// name the overlap.
TEST(HostileArchiveVerdicts, ManyRecordsOfOneStreamAreRefusedUnread) {
  TempDir work, staging;
  std::string zip = work / "bomb.zip";
  write_zip_fixture(zip, {{"f0000", std::string(1 << 20, '\0')}});
  std::string bytes = read_file(zip);
  std::vector<std::string> names;
  for (int i = 1; i < 3000; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "f%04d", i);
    names.push_back(name);
  }
  add_sharing_records(bytes, "f0000", names);
  write_file(zip, bytes);
  PackageContents contents;
  contents.archive_path = zip;
  contents.command_template = "true";
  std::string package = work / "pkg.bin";
  make_package(contents, package);

  ProcessResult run = run_process({package, "--sfx-extract-dir", staging.path()});
  EXPECT_EQ(run.status, 252);
  EXPECT_EQ(run.out, "error: entry 'f0001': its data overlaps that of entry 'f0000'\n");
  EXPECT_EQ(run.err, "-E- No valid attachment found\n");
  EXPECT_EQ(list_dir(staging.path()), std::vector<std::string>{});

  ProcessResult check = run_process({package, "--sfx-check"});
  EXPECT_EQ(check.status, 252);
  EXPECT_TRUE(has_line(check.out, "problem: entry f0001: its data overlaps that of entry 'f0000'"));
  EXPECT_TRUE(has_line(check.out, "problem: entry f2999: its data overlaps that of entry 'f0000'"));
}

// Writes one stored entry "f" whose central record gives its local header's
// offset as the placeholder and the true offset, 0, in a Zip64 extra field.
const char kZip64OffsetScript[] = R"(import struct, sys, zlib
data, name = b'data', b'f'
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 45, 0, 0, 0, 0, zlib.crc32(data), len(data),
                    len(data), len(name), 0) + name + data
extra = struct.pack('<HHQ', 1, 8, 0)
central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031e, 45, 0, 0, 0, 0, zlib.crc32(data),
                      len(data), len(data), len(name), len(extra), 0, 0, 0, 0o100644 << 16,
                      0xffffffff) + name + extra
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local), 0)
open(sys.argv[1], 'wb').write(local + central + end)
)";

std::vector<ListedEntry> listed(const std::string& zip, std::vector<EntryExtent>& extents) {
  std::vector<ListedEntry> entries;
  ArchiveFile file = open_archive_file(ArchiveSource{zip});
  EXPECT_NE(file.handle, nullptr);
  if (file.handle == nullptr) return entries;
  EXPECT_TRUE(list_entries(file, entries, stderr));
  extents = read_entry_extents(file, entries);
  unzClose(file.handle);
  return entries;
}

// The zip library takes no value from a central record's Zip64 extra field,
// and the extents are found as it finds the data: a size recorded as the
// placeholder stays one (zip -fz writes those), and an offset recorded as
// the placeholder leads to no local header. Were the library to take the
// values, this would tell.
TEST(HostileArchiveVerdicts, ACentralRecordsZip64ValuesAreNotTaken) {
  TempDir work;
  write_file(work / "f", "forced zip64\n");
  run_shell("cd '" + work.path() + "' && zip -q -X -fz a.zip f");
  std::vector<EntryExtent> extents;
  std::vector<ListedEntry> entries = listed(work / "a.zip", extents);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].uncompressed_size, kZip64SizePlaceholder);
  EXPECT_EQ(entries[0].local_header, 0u);
  EXPECT_EQ(extents[0].start, 0u);
  EXPECT_GE(extents[0].end, 30u + 1 + entries[0].compressed_size);

  std::string zip = work / "offset.zip";
  write_file(work / "make.py", kZip64OffsetScript);
  run_shell("python3 '" + (work / "make.py") + "' '" + zip + "'");
  entries = listed(zip, extents);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].local_header, 0xFFFFFFFFu);
  EXPECT_EQ(extents[0].end, extents[0].start);
  TempDir target;
  ChildRun run = extract(zip, target.path());
  EXPECT_EQ(run.result, ExtractResult::kEntryFailed);
  EXPECT_EQ(run.out, "error -103 with zipfile in unzOpenCurrentFilePassword\n");
}

// ---- the space check ----

TEST(FreeSpaceNeeds, APlaceholderSizeCountsAsTheMostItMayWrite) {
  TempDir work;
  std::string zip = work / "a.zip";
  hostile_row(kPlaceholderRow).make(zip);
  ArchiveNeeds needs;
  ASSERT_TRUE(measure_archive(ArchiveSource{zip}, 4096, needs));
  EXPECT_FALSE(needs.refused);
  EXPECT_EQ(needs.entries, 2u);
  EXPECT_EQ(needs.bytes, 0x100000000ull + 4096);
  EXPECT_EQ(needs.data_bytes, 1u);
}

TEST(FreeSpaceNeeds, AnArchiveTheExtractionRefusesNeedsNothing) {
  TempDir work;
  std::string zip = work / "a.zip";
  hostile_row(kSharedHeaderRow).make(zip);
  ArchiveNeeds needs;
  ASSERT_TRUE(measure_archive(ArchiveSource{zip}, 4096, needs));
  EXPECT_TRUE(needs.refused);
  EXPECT_EQ(needs.entries, 0u);
  EXPECT_EQ(needs.bytes, 0u);
}

// On a 16 MiB tmpfs of 64 inodes, in a mount namespace of its own: the
// placeholder entry needs 4 GiB, and the run says so before it writes. An
// archive as large that the extraction refuses gets its refusal instead:
// the space check reads the local headers only once the sizes fall short.
TEST(FreeSpaceNeeds, ARunTooLargeForASmallFileSystemSaysWhyBeforeItWrites) {
  TempDir work, staging;
  if (run_process({"/usr/bin/unshare", "-m", "/bin/mount", "-t", "tmpfs", "none",
                   staging.path()}).status != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace here";
  }
  std::string placeholder = work / "placeholder.zip";
  hostile_row(kPlaceholderRow).make(placeholder);
  // Two records of one local header, each claiming 32 MiB.
  std::string sharing = work / "sharing.zip";
  write_zip_fixture(sharing, {{"a", std::string(32u << 20, '\0')}});
  std::string bytes = read_file(sharing);
  add_sharing_records(bytes, "a", {"b"});
  write_file(sharing, bytes);
  const struct {
    std::string zip;
    std::string out;
    std::string err;
  } cases[] = {
      {placeholder, "status 252\n",
       "-E- Not enough space in " + staging.path() +
           ": the package needs 4097 MiB and 3 files, 16 MiB and 62 files are "
           "free; run again with --sfx-extract-dir on a larger file system\n"},
      {sharing, "error: entry 'b': its data overlaps that of entry 'a'\nstatus 252\n",
       "-E- No valid attachment found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zip);
    PackageContents contents;
    contents.archive_path = c.zip;
    contents.command_template = "true";
    std::string package = work / "pkg.bin";
    make_package(contents, package);
    std::string script = "mount -t tmpfs -o nr_inodes=64,size=16m none '" + staging.path() +
                         "' && '" + package + "' --sfx-extract-dir '" + staging.path() +
                         "'; echo \"status $?\"; ls -A '" + staging.path() + "'";
    ProcessResult result = run_process({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script});
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

}  // namespace
