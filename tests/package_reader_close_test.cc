// A write that fails only when archive.zip is closed, injected into the
// built launcher with a preloaded close(): the run must fail as after a
// failed write, not go on with an archive that may be incomplete.
#include <string>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

TEST(PackageReaderClose, FailedCloseOfTheArchiveFailsLikeAFailedWrite) {
  TempDir work, staging;
  write_file(work / "run.sh", "#!/bin/sh\necho ran\n", 0755);
  run_shell("cd '" + work.path() + "' && zip -q -X a.zip run.sh");
  PackageSpec spec;
  spec.archive_path = work / "a.zip";
  spec.command_template = "./run.sh";
  make_package(spec, work / "pkg.bin");

  ProcessOptions options;
  options.set_env["LD_PRELOAD"] = CLOSE_FAILURE_PRELOAD;
  // A sanitizer build would refuse a library preloaded ahead of its runtime.
  options.set_env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  ProcessResult result = run_process({work / "pkg.bin", "--sfx-extract-dir", staging.path()},
                                     options);
  EXPECT_EQ(result.status, 252);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "-E- Failed to write on file " + staging.path() +
                            "/archive.zip, might be out of space\n");
  EXPECT_FALSE(path_exists(staging / "archive.zip"));
  EXPECT_FALSE(path_exists(staging / "pkg-dir/run.sh"));
}

}  // namespace
