// Runs that share a named staging directory take turns, and what others
// plant there is neither written through nor waited on.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

// Prints a checksum of every data file beside it, and where it runs.
const char kCheckerScript[] =
    "#!/bin/sh\n"
    "cd \"$(dirname \"$0\")\" && cat data_* | cksum\n"
    "for fd in /proc/$$/fd/*; do\n"
    "  [ \"$(readlink \"$fd\")\" != \"$TEMP\" ] || echo \"lock passed on\"\n"
    "done\n";

class StagingSharing : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(named.c_str(), 0755);
    std::string payload = scratch / "payload";
    mkdir(payload.c_str(), 0755);
    write_file(payload + "/checker", kCheckerScript, 0755);
    std::mt19937 generator(11);
    for (char name = 'a'; name <= 'h'; ++name) {
      std::string bytes(256 * 1024, '\0');
      for (auto& byte : bytes) byte = static_cast<char>(generator());
      write_file(payload + "/data_" + name, bytes);
    }
    expected_sum = read_checksum(payload);
    PackageContents contents;
    contents.archive_path = zip_directory(payload, scratch / "payload.zip");
    contents.command_template = "checker";
    make_package(contents, package);
  }

  static std::string read_checksum(const std::string& dir) {
    std::string sum_file = dir + "/../sum";
    run_shell("cat '" + dir + "'/data_* | cksum > '" + sum_file + "'");
    return read_file(sum_file);
  }

  std::string waiting_line(int seconds = 120) const {
    return "-I- waiting for another run in " + named + " (at most " + std::to_string(seconds) +
           " s)\n";
  }

  TempDir scratch;
  std::string named = scratch / "named";
  std::string package = scratch / "pkg.bin";
  std::string expected_sum;
};

// The directory locked as another run would hold it.
class HeldLock {
 public:
  explicit HeldLock(const std::string& dir)
      : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldLock() { release(); }
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

TEST_F(StagingSharing, RunsAtOnceInOneDirectoryEachSeeTheWholePayload) {
  std::vector<std::unique_ptr<StartedProcess>> runs;
  for (int i = 0; i < 8; ++i) {
    runs.push_back(std::make_unique<StartedProcess>(
        std::vector<std::string>{package, "--sfx-extract-dir", named}));
  }
  for (auto& run : runs) {
    ProcessResult result = run->finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, expected_sum);
    EXPECT_TRUE(result.err == "" || result.err == waiting_line()) << result.err;
  }
  EXPECT_EQ(list_dir(named), std::vector<std::string>{});
}

// Nothing is made in the directory before the turn comes; the wait is told
// once, however long it lasts.
TEST_F(StagingSharing, ARunWaitsForItsTurnAndSaysSoOnce) {
  HeldLock other_run(named);
  StartedProcess run({package, "--sfx-extract-dir", named});
  ASSERT_TRUE(wait_until([&] { return run.err_so_far() == waiting_line(); }));
  usleep(200 * 1000);
  EXPECT_EQ(list_dir(named), std::vector<std::string>{});
  other_run.release();
  ProcessResult result = run.finish();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, expected_sum);
  EXPECT_EQ(result.err, waiting_line());
  EXPECT_EQ(list_dir(named), std::vector<std::string>{});
}

// Stopped while waiting, the run leaves the other run's files alone.
TEST_F(StagingSharing, ASignalWhileWaitingLeavesTheOtherRunsFiles) {
  skip_where_the_launcher_may_miss_signals();
  if (IsSkipped()) return;
  mkdir((named + "/pkg-dir").c_str(), 0755);
  write_file(named + "/pkg-dir/theirs", "theirs");
  write_file(named + "/archive.zip", "their archive");
  HeldLock other_run(named);
  StartedProcess run({package, "--sfx-extract-dir", named});
  ASSERT_TRUE(wait_until([&] { return run.err_so_far() == waiting_line(); }));
  kill(run.pid(), SIGTERM);
  ProcessResult result = run.finish();
  EXPECT_EQ(result.end_signal, SIGTERM);
  EXPECT_EQ(list_tree(named), (std::vector<std::string>{"archive.zip", "pkg-dir/",
                                                         "pkg-dir/theirs"}));
  EXPECT_EQ(read_file(named + "/archive.zip"), "their archive");
}

// Anyone who may read the directory may lock it: a run gives up after a
// bounded wait, having made nothing.
TEST_F(StagingSharing, ARunGivesUpAfterTheBoundedWait) {
  HeldLock other_run(named);
  ProcessOptions options;
  options.set_env["LODRIN_LOCK_WAIT_SECONDS"] = "1";
  StartedProcess run({package, "--sfx-extract-dir", named}, options);
  ASSERT_TRUE(wait_until([&] { return has_ended(run.pid()); }, 10000)) << run.err_so_far();
  ProcessResult result = run.finish();
  EXPECT_EQ(result.status, 252);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, waiting_line(1) + "-E- " + named +
                            " is still in use by another run after 1 s; use another "
                            "--sfx-extract-dir\n");
  EXPECT_EQ(list_dir(named), std::vector<std::string>{});
}

// A FIFO would block the run for ever, a hard link would carry the
// attachment into the file it shares; both are removed first.
TEST_F(StagingSharing, PlantedArchiveIsRemovedNotUsed) {
  std::string victim = scratch / "victim";
  write_file(victim, "precious", 0600);
  ASSERT_EQ(mkfifo((named + "/archive.zip").c_str(), 0666), 0);
  ProcessResult after_fifo = run_process({package, "--sfx-extract-dir", named});
  EXPECT_EQ(after_fifo.status, 0) << after_fifo.err;
  EXPECT_EQ(after_fifo.out, expected_sum);

  ASSERT_EQ(link(victim.c_str(), (named + "/archive.zip").c_str()), 0);
  ProcessResult after_link = run_process({package, "--sfx-extract-dir", named});
  EXPECT_EQ(after_link.status, 0) << after_link.err;
  EXPECT_EQ(after_link.out, expected_sum);
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(file_mode(victim), 0600);
  EXPECT_EQ(list_dir(named), std::vector<std::string>{});
}

}  // namespace
