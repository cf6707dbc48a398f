// The copy of the attachment to archive.zip where the kernel cannot copy
// (the package on another file system) and where the file system reports a
// failed write only at the close.
#include <sys/stat.h>

#include <cstdlib>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "package/package_reader.h"
#include "tests/output_capture.h"
#include "tests/test_support.h"

namespace {

// A scratch directory in /dev/shm, a tmpfs, removed at the end.
class ShmDir {
 public:
  ShmDir() {
    char name[] = "/dev/shm/lodrin_test_XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
  }
  ~ShmDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool on_the_same_file_system(const std::string& a, const std::string& b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev;
}

std::string random_bytes(size_t size) {
  std::mt19937 generator(size);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

class CopyAcrossFileSystems : public ::testing::Test {
 protected:
  void SetUp() override {
    if (shm.path().empty() || on_the_same_file_system(shm.path(), staging.path())) {
      GTEST_SKIP() << "needs /dev/shm and /tmp on different file systems";
    }
  }
  void build(const std::string& attachment) {
    write_file(shm.path() + "/attachment", attachment);
    PackageContents contents;
    contents.archive_path = shm.path() + "/attachment";
    contents.command_template = "cmd";
    make_package(contents, package);
  }

  ShmDir shm;
  TempDir staging;
  std::string package = shm.path() + "/package";
};

TEST_F(CopyAcrossFileSystems, AttachmentIsCopiedWhole) {
  // Lengths around the 64 KB chunks of the plain copy.
  for (size_t length : {1u, 65535u, 65536u, 65537u, 200001u}) {
    SCOPED_TRACE(length);
    std::string attachment = random_bytes(length);
    build(attachment);
    PackageInfo info;
    OutputCapture err(2);
    EXPECT_EQ(read_package(package, staging.path(), info), PackageReadResult::kRead);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(read_file(staging / "archive.zip"), attachment);
  }
}

TEST_F(CopyAcrossFileSystems, FullDiskFailsTheRun) {
  write_file(shm.path() + "/run.sh", "#!/bin/sh\necho ran\n" + random_bytes(100000), 0755);
  run_shell("cd '" + shm.path() + "' && zip -q -X -0 a.zip run.sh");
  PackageContents contents;
  contents.archive_path = shm.path() + "/a.zip";
  contents.command_template = "./run.sh";
  make_package(contents, package);
  ProcessOptions options;
  options.file_size_limit = 20000;
  ProcessResult result =
      run_process({package, "--sfx-extract-dir", staging.path()}, options);
  EXPECT_EQ(result.status, 252);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "-E- Failed to write on file " + staging.path() +
                            "/archive.zip, might be out of space\n");
  EXPECT_FALSE(path_exists(staging / "archive.zip"));
}

// The preloaded close() makes closing any file named archive.zip fail.
TEST(PackageReaderClose, FailedCloseOfTheArchiveFailsLikeAFailedWrite) {
  TempDir work, staging;
  write_file(work / "run.sh", "#!/bin/sh\necho ran\n", 0755);
  run_shell("cd '" + work.path() + "' && zip -q -X a.zip run.sh");
  PackageContents contents;
  contents.archive_path = work / "a.zip";
  contents.command_template = "./run.sh";
  make_package(contents, work / "pkg.bin");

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
