// Packages whose bytes depend on the tree alone under SOURCE_DATE_EPOCH,
// and trees too large for a package, found as early as can be.
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/memory_lines.h"
#include "tests/listed_zip.h"
#include "tests/test_support.h"
#include "tools/directory_zipper.h"

namespace {

constexpr time_t kEpoch = 1600000000;  // 2020-09-13 12:26:40 UTC
constexpr time_t kOlder = 1500000000;  // 2017-07-14 02:40:00 UTC

void set_mtime(const std::string& path, time_t seconds) {
  struct utimbuf times = {seconds, seconds};
  ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

// A tree with a file older than the epoch and others as new as the copy.
void make_tree(const std::string& root, time_t recent) {
  mkdir(root.c_str(), 0755);
  mkdir((root + "/bin").c_str(), 0755);
  write_file(root + "/bin/tool", "#!/bin/sh\necho tool\n", 0755);
  write_file(root + "/old.txt", "old\n");
  write_file(root + "/new.txt", "new\n");
  set_mtime(root + "/bin/tool", recent);
  set_mtime(root + "/new.txt", recent + 7);
  set_mtime(root + "/old.txt", kOlder);
  set_mtime(root + "/bin", recent);
}

class Reproducible : public ::testing::Test {
 protected:
  ProcessResult generate(const std::string& tree, const std::string& output,
                         const std::map<std::string, std::string>& env) {
    ProcessOptions options;
    options.set_env = env;
    if (env.count("SOURCE_DATE_EPOCH") == 0) options.unset_env = {"SOURCE_DATE_EPOCH"};
    return run_process({kGeneratorBinary, "--launcher", kLodrinBinary, "--attach", tree,
                        "--command", "bin/tool", "--output", output},
                       options);
  }

  TempDir scratch;
};

TEST_F(Reproducible, TwoCopiesOfATreeGiveTheSameBytes) {
  std::string first = scratch / "first", second = scratch / "second";
  make_tree(first, kEpoch + 86400);
  make_tree(second, kEpoch + 5 * 86400);
  const std::map<std::string, std::string> epoch = {{"SOURCE_DATE_EPOCH",
                                                      std::to_string(kEpoch)}};
  ASSERT_EQ(generate(first, scratch / "first.bin", epoch).status, 0);
  ASSERT_EQ(generate(second, scratch / "second.bin", epoch).status, 0);
  EXPECT_EQ(read_file(scratch / "first.bin"), read_file(scratch / "second.bin"));

  // Without it the copies' times show.
  ASSERT_EQ(generate(first, scratch / "first.bin", {}).status, 0);
  ASSERT_EQ(generate(second, scratch / "second.bin", {}).status, 0);
  EXPECT_NE(read_file(scratch / "first.bin"), read_file(scratch / "second.bin"));
}

TEST_F(Reproducible, TheMakersTimeZoneDoesNotShow) {
  std::string tree = scratch / "tree";
  make_tree(tree, kEpoch - 86400);
  std::map<std::string, std::string> env = {{"SOURCE_DATE_EPOCH", std::to_string(kEpoch)}};
  env["TZ"] = "UTC0";
  ASSERT_EQ(generate(tree, scratch / "utc.bin", env).status, 0);
  env["TZ"] = "EST5EDT";
  ASSERT_EQ(generate(tree, scratch / "east.bin", env).status, 0);
  EXPECT_EQ(read_file(scratch / "utc.bin"), read_file(scratch / "east.bin"));

  // Times up to the epoch are kept, newer ones clamped, both in UTC; no
  // owner, group or other extra field is stored.
  std::string zip = scratch / "tree.zip";
  ZipSettings settings;
  settings.has_source_date_epoch = true;
  settings.source_date_epoch = kEpoch;
  make_tree(tree, kEpoch + 3600);
  ASSERT_TRUE(zip_directory_tree(tree, zip, stderr, settings));
  std::vector<std::string> listed;
  for (const auto& entry : listed_zip_entries(zip)) {
    listed.push_back(entry.name + " " + recorded_time_text(entry));
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"bin/ 2020-09-13 12:26:40",
                                              "bin/tool 2020-09-13 12:26:40",
                                              "new.txt 2020-09-13 12:26:40",
                                              "old.txt 2017-07-14 02:40:00"}));
  unzFile archive = unzOpen64(zip.c_str());
  ASSERT_NE(archive, nullptr);
  for (int status = unzGoToFirstFile(archive); status == UNZ_OK;
       status = unzGoToNextFile(archive)) {
    unz_file_info64 info;
    ASSERT_EQ(unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0), UNZ_OK);
    EXPECT_EQ(info.size_file_extra, 0u);
  }
  unzClose(archive);
}

TEST_F(Reproducible, AValueThatIsNoTimeIsRefused) {
  std::string tree = scratch / "tree";
  make_tree(tree, kEpoch);
  for (const std::string value : {"yesterday", "-5", "16e8", "1600000000 "}) {
    SCOPED_TRACE(value);
    ProcessResult result = generate(tree, scratch / "pkg.bin", {{"SOURCE_DATE_EPOCH", value}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "vevo_daver_adu: SOURCE_DATE_EPOCH is not a whole number of seconds "
                          "since 1970: '" + value + "'\n");
    EXPECT_EQ(access((scratch / "pkg.bin").c_str(), F_OK), -1);
  }
}

std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// The bound is 4 GiB in a package; a smaller one shows the same checks
// without writing gigabytes. The archive is looked at after each file and
// every 16 MiB within one.
TEST(ZipBound, FilesAddingUpBeyondTheBoundAreWarnedOfAndTheZippingStopsWhereItPassesIt) {
  struct Case {
    const char* label;
    size_t file_size;  // of each of the files, incompressible
    int files;
    uint64_t most_bytes;
    std::string how_far;
  };
  const Case cases[] = {
      {"after a file", 3u << 20, 3, 5u << 20, "with 2 of 3 files and 6291456 of 9437184 bytes"},
      {"within a file", 17u << 20, 2, 10u << 20,
       "with 0 of 2 files and 16777216 of 35651584 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir scratch;
    std::string tree = scratch / "tree";
    mkdir(tree.c_str(), 0755);
    for (int i = 0; i < c.files; ++i) {
      write_file(tree + "/" + std::to_string(i), random_bytes(c.file_size, i));
    }
    ZipSettings settings;
    settings.most_bytes = c.most_bytes;
    std::string zip = scratch / "tree.zip";
    MemoryLines messages;
    EXPECT_FALSE(zip_directory_tree(tree, zip, messages.file(), settings));
    const std::string sum = std::to_string(c.file_size * c.files);
    const std::string bound = std::to_string(c.most_bytes);
    // The warning before anything is compressed, then the refusal.
    EXPECT_EQ(messages.take(),
              "vevo_daver_adu: warning: the files add up to " + sum +
                  " bytes (0.0 GiB), more than the " + bound +
                  " bytes a package can hold: they fit only if they compress well enough\n"
                  "vevo_daver_adu: the archive grew beyond " + bound +
                  " bytes, the most a package can hold (its attachment length is 32-bit), " +
                  c.how_far + " (0.0 GiB) read: split the payload over several packages, "
                  "or compress it first\n");
  }

  // Within the bound: no warning, no refusal.
  TempDir scratch, out;
  write_file(scratch / "small", "small\n");
  ZipSettings settings;
  settings.most_bytes = 1u << 20;
  MemoryLines messages;
  EXPECT_TRUE(zip_directory_tree(scratch.path(), out / "small.zip", messages.file(), settings));
  EXPECT_EQ(messages.take(), "");
}

}  // namespace
