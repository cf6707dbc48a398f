// A run reads the trailer and the seal before it makes anything: a package
// whose seal is damaged, or whose trailer changed after it was sealed, runs
// nothing and leaves every directory as it was.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

const char kMarkingScript[] = "#!/bin/sh\necho ran > \"$MARK\"\necho ran\n";

class SealedRun : public ::testing::Test {
 protected:
  SealedRun() {
    std::string payload = scratch / "payload";
    mkdir(payload.c_str(), 0755);
    write_file(payload + "/tool", kMarkingScript, 0755);
    contents.archive_path = zip_directory(payload, scratch / "payload.zip");
    contents.command_template = "tool %argv%";
    make_package(contents, package);
    bytes = read_file(package);
    trailer_end = bytes.size() - seal_length(bytes);
  }

  // Runs the package with its bytes as given, into a named staging
  // directory that holds an earlier extraction.
  ProcessResult run_changed(const std::string& changed) {
    write_file(package, changed, 0755);
    mkdir(staging.path().c_str(), 0755);
    mkdir((staging / "pkg-dir").c_str(), 0755);
    write_file(staging / "pkg-dir/earlier", "an earlier extraction\n");
    ProcessOptions options;
    options.set_env["MARK"] = scratch / "mark";
    return run_process({package, "--sfx-extract-dir", staging.path()}, options);
  }

  TempDir scratch;
  TempDir staging;
  PackageContents contents;
  std::string package = scratch / "pkg.bin";
  std::string bytes;
  size_t trailer_end = 0;
};

TEST_F(SealedRun, RefusesADamagedSealOrAChangedTrailerBeforeMakingAnything) {
  std::string changed_trailer = bytes;
  changed_trailer[trailer_end - 300 + 200] = ' ';  // in the command field's NUL padding
  std::string damaged_digest = bytes;
  damaged_digest[trailer_end + 14 + 30] = 'G';  // inside the launcher's digest line
  std::string appended = bytes;
  // Another package's attachment and trailer behind the seal, and a footer
  // whose length reaches back to the seal's start.
  const std::string other_trailer = bytes.substr(read_file(kLodrinBinary).size(),
                                                 trailer_end - read_file(kLodrinBinary).size());
  appended += other_trailer;
  const size_t reach = appended.size() - trailer_end + 25;
  char footer[32];
  std::snprintf(footer, sizeof footer, "lodrin seal end %08zu\n", reach);
  appended += footer;
  const std::string damaged = "-E- The package's seal is damaged: ";
  const struct {
    const char* name;
    std::string bytes;
    int status;
    std::string err;
  } cases[] = {
      {"as sealed", bytes, 0, ""},
      {"bytes after the seal are stepped over", bytes + "more", 0, ""},
      {"trailer changed", changed_trailer, 252,
       "-E- The package's trailer changed after it was sealed; nothing was run\n"},
      {"digest line damaged", damaged_digest, 252,
       damaged + "the seal's line for the launcher image is damaged; nothing was run\n"},
      {"appended package", appended, 252,
       damaged + "the seal's footer gives a length that reaches into the trailer; nothing was "
                 "run\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink((scratch / "mark").c_str());
    ProcessResult result = run_changed(c.bytes);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.status == 0 ? "ran\n" : "");
    EXPECT_EQ(path_exists(scratch / "mark"), c.status == 0);
    // A refused run leaves the earlier extraction as it was.
    const std::vector<std::string> earlier_only = {"pkg-dir/", "pkg-dir/earlier"};
    EXPECT_EQ(list_tree(staging.path()), c.status == 0 ? std::vector<std::string>{} : earlier_only);
  }
}

}  // namespace
