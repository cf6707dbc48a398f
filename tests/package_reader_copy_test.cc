// The copy of the attachment to archive.zip where the kernel cannot copy
// (the package on another file system) and where the file system reports a
// failed write only at the close.
#include <sys/stat.h>

#include <cstdlib>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "package/package_reader.h"
#include "tests/launcher_reading.h"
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
    LauncherRead read = read_as_launcher(package, staging.path());
    EXPECT_EQ(read.result, PackageReadResult::kRead);
    EXPECT_EQ(read.messages, "");
    EXPECT_EQ(read_file(staging / "archive.zip"), attachment);
  }
}

// A write to archive.zip that fails, however the file system shows it, ends
// the run with 252 and its message alone (the lines of the extraction that
// read the attachment meanwhile are dropped), and the partial archive goes
// with whatever was unpacked.
struct FailedWriteCase {
  const char* name;
  bool package_on_shm;   // the kernel cannot copy across file systems
  long file_size_limit;  // -1: none
  bool close_fails;      // the preloaded close() fails for archive.zip
};

TEST(LauncherWritingTheArchive, AFailedWriteEndsTheRunWith252) {
  const FailedWriteCase cases[] = {
      {"full disk, kernel copy", false, 20000, false},
      {"full disk, plain copy across file systems", true, 20000, false},
      {"failure reported only at the close", false, -1, true},
  };
  for (const FailedWriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    ShmDir shm;
    TempDir work, staging;
    std::string dir = c.package_on_shm ? shm.path() : work.path();
    if (dir.empty() || (c.package_on_shm && on_the_same_file_system(dir, staging.path()))) {
      continue;  // no tmpfs apart from /tmp here
    }
    write_file(dir + "/run.sh", "#!/bin/sh\necho ran\n" + random_bytes(100000), 0755);
    run_shell("cd '" + dir + "' && zip -q -X -0 a.zip run.sh");
    PackageContents contents;
    // The shipped launcher is static and loads no library, so a preloaded
    // close() needs the dynamically linked build of the same code.
    if (c.close_fails) contents.launcher_path = LODRIN_DYNAMIC_BINARY;
    contents.archive_path = dir + "/a.zip";
    contents.command_template = "./run.sh";
    make_package(contents, dir + "/pkg.bin");

    ProcessOptions options;
    options.file_size_limit = c.file_size_limit;
    if (c.close_fails) {
      options.set_env["LD_PRELOAD"] = CLOSE_FAILURE_PRELOAD;
      // A sanitizer build would refuse a library preloaded ahead of its runtime.
      options.set_env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    }
    ProcessResult result =
        run_process({dir + "/pkg.bin", "--sfx-extract-dir", staging.path()}, options);
    EXPECT_EQ(result.status, 252);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "-E- Failed to write on file " + staging.path() +
                              "/archive.zip, might be out of space\n");
    EXPECT_EQ(list_dir(staging.path()), std::vector<std::string>{});
  }
}

}  // namespace
