// Signals sent to a running package: while it unpacks, the run cleans up
// and ends by the same signal; while its command runs, SIGTERM and SIGHUP
// reach the command and the run ends with the command's status.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

// Writes "<pid> <working directory>" to $READY, then waits for $GO. SIGTERM
// and SIGHUP are written to $MARK and end it with 7 and 8 (or $TRAP_EXIT),
// unless $NO_TRAP is set.
const char kWaiterScript[] =
    "#!/bin/sh\n"
    "if [ -z \"$NO_TRAP\" ]; then\n"
    "  trap 'echo TERM > \"$MARK\"; exit ${TRAP_EXIT:-7}' TERM\n"
    "  trap 'echo HUP > \"$MARK\"; exit ${TRAP_EXIT:-8}' HUP\n"
    "fi\n"
    "echo \"$$ $(pwd)\" > \"$READY.part\" && mv \"$READY.part\" \"$READY\"\n"
    "while [ ! -e \"$GO\" ]; do sleep 0.01; done\n"
    "exit ${WAITER_EXIT:-0}\n";

// Records that it ran.
const char kMarkerScript[] = "#!/bin/sh\necho ran >> \"$MARK\"\n";

// A package of the given scripts (and files) around the built launcher,
// made once per test process.
std::string make_script_package(const std::string& dir, const std::string& command_template,
                                const char* extra_tool_command, bool with_large_file) {
  std::string payload = dir + "/payload";
  mkdir(payload.c_str(), 0755);
  write_file(payload + "/marker", kMarkerScript, 0755);
  write_file(payload + "/waiter", kWaiterScript, 0755);
  if (with_large_file) {
    // A small first file, then 128 MB that take a while to write out.
    write_file(payload + "/aaa_first", "first\n");
    std::ofstream big(payload + "/big", std::ios::binary);
    char line[17];
    for (int i = 0; i < 8 * 1024 * 1024; ++i) {
      std::snprintf(line, sizeof line, "%015d\n", i);
      big.write(line, 16);
    }
  }
  PackageContents contents;
  contents.archive_path = zip_directory(payload, dir + "/payload.zip");
  contents.command_template = command_template;
  contents.has_extra_tool = extra_tool_command != nullptr;
  if (extra_tool_command != nullptr) contents.extra_tool_command = extra_tool_command;
  std::string package = dir + "/" + (with_large_file ? "big" : "wait") + ".bin";
  make_package(contents, package);
  return package;
}

// Command: marker.
const std::string& slow_to_unpack_package() {
  static TempDir dir;
  static const std::string package = make_script_package(dir.path(), "marker", nullptr, true);
  return package;
}

// Command: waiter; extra tool: marker.
const std::string& waiting_command_package() {
  static TempDir dir;
  static const std::string package = make_script_package(dir.path(), "waiter", "marker", false);
  return package;
}

class RunSignals : public ::testing::Test {
 protected:
  // No core files from SIGQUIT in the caller's directory.
  void SetUp() override {
    getrlimit(RLIMIT_CORE, &saved_core_limit_);
    struct rlimit none = {0, saved_core_limit_.rlim_max};
    setrlimit(RLIMIT_CORE, &none);
    mkdir(named.c_str(), 0755);
    options.cwd = caller.path();
    options.set_env = {{"MARK", scratch / "mark"}, {"READY", scratch / "ready"},
                       {"GO", scratch / "go"}};
  }
  void TearDown() override { setrlimit(RLIMIT_CORE, &saved_core_limit_); }

  std::vector<std::string> words(const std::string& package, bool in_named, bool extract_only) {
    std::vector<std::string> result = {package};
    if (in_named) result.insert(result.end(), {"--sfx-extract-dir", named});
    if (extract_only) result.push_back("--sfx-extract-only");
    return result;
  }

  TempDir scratch;
  TempDir caller;
  std::string named = scratch / "named";
  ProcessOptions options;

 private:
  struct rlimit saved_core_limit_;
};

// The file the launcher is writing below an extraction directory, or "".
std::string file_being_extracted(pid_t pid) {
  std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& fd : list_dir(fd_dir)) {
    char target[PATH_MAX];
    ssize_t length = readlink((fd_dir + "/" + fd).c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    std::string path(target, static_cast<size_t>(length));
    if (path.find("-dir/") != std::string::npos) return path;
  }
  return "";
}

pid_t parent_of_process(pid_t pid) {
  std::string stat_line = read_file("/proc/" + std::to_string(pid) + "/stat");
  int parent = 0;
  size_t name_end = stat_line.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::sscanf(stat_line.c_str() + name_end + 1, " %*c %d", &parent);
  return parent;
}

std::string staging_dir_of(const std::string& extracted_file) {
  return extracted_file.substr(0, extracted_file.find("/big-dir/"));
}

struct UnpackCase {
  int signal_number;
  bool in_named;
  bool extract_only;
};

TEST_F(RunSignals, SignalWhileUnpackingCleansUpAndEndsByIt) {
  skip_where_the_launcher_may_miss_signals();
  if (IsSkipped()) return;
  const UnpackCase cases[] = {
      {SIGINT, false, false},  {SIGTERM, false, false}, {SIGHUP, false, false},
      {SIGQUIT, false, false}, {SIGINT, true, false},   {SIGTERM, true, false},
      {SIGHUP, true, true},    {SIGQUIT, true, true},
  };
  for (const UnpackCase& c : cases) {
    SCOPED_TRACE(strsignal(c.signal_number) + std::string(c.in_named ? " named" : " private") +
                 (c.extract_only ? " extract-only" : ""));
    StartedProcess run(words(slow_to_unpack_package(), c.in_named, c.extract_only), options);
    std::string extracted;
    ASSERT_TRUE(wait_until([&] { return !(extracted = file_being_extracted(run.pid())).empty(); }));
    kill(run.pid(), c.signal_number);
    ProcessResult result = run.finish();

    EXPECT_EQ(result.end_signal, c.signal_number);
    EXPECT_EQ(without_emulator_notice(result.err), "");
    EXPECT_EQ(result.out, c.extract_only ? "Extracting to " + named + "/big-dir ..." : "");
    EXPECT_FALSE(path_exists(scratch / "mark"));
    if (c.in_named) {
      EXPECT_EQ(list_dir(named), std::vector<std::string>{});
    } else {
      EXPECT_FALSE(path_exists(staging_dir_of(extracted))) << extracted;
    }
    EXPECT_EQ(list_dir(caller.path()), std::vector<std::string>{});
  }
}

struct CommandSignalCase {
  int signal_number;
  bool in_named;
  const char* recorded;
  int status;
};

// The signal reaches the tool itself (the shell gave way to it), which
// records it and ends with its own code; that code is the run's.
TEST_F(RunSignals, TermAndHupReachTheCommandWhoseStatusEndsTheRun) {
  skip_where_the_launcher_may_miss_signals();
  if (IsSkipped()) return;
  const CommandSignalCase cases[] = {
      {SIGTERM, false, "TERM\n", 7},
      {SIGHUP, false, "HUP\n", 8},
      {SIGTERM, true, "TERM\n", 7},
  };
  for (const CommandSignalCase& c : cases) {
    SCOPED_TRACE(strsignal(c.signal_number) + std::string(c.in_named ? " named" : " private"));
    unlink((scratch / "ready").c_str());
    unlink((scratch / "mark").c_str());
    StartedProcess run(words(waiting_command_package(), c.in_named, false), options);
    ASSERT_TRUE(wait_until([&] { return path_exists(scratch / "ready"); }));
    pid_t tool = 0;
    char dir[PATH_MAX] = "";
    ASSERT_EQ(std::sscanf(read_file(scratch / "ready").c_str(), "%d %4095s", &tool, dir), 2);
    EXPECT_EQ(parent_of_process(tool), run.pid()) << "the shell did not give way to the tool";

    kill(run.pid(), c.signal_number);
    ProcessResult result = run.finish();
    EXPECT_EQ(result.end_signal, 0);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(read_file(scratch / "mark"), c.recorded);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(path_exists(dir));
    if (c.in_named) {
      EXPECT_EQ(list_dir(named), std::vector<std::string>{});
    } else {
      EXPECT_FALSE(path_exists(dir + std::string("/..")));
    }
  }
}

// A command that does not catch the signal dies of it: the run reports it
// as for any command killed by a signal, and is gone with it.
TEST_F(RunSignals, CommandKilledByThePassedSignalGives128PlusN) {
  skip_where_the_launcher_may_miss_signals();
  if (IsSkipped()) return;
  options.set_env["NO_TRAP"] = "1";
  StartedProcess run(words(waiting_command_package(), false, false), options);
  ASSERT_TRUE(wait_until([&] { return path_exists(scratch / "ready"); }));
  kill(run.pid(), SIGTERM);
  ProcessResult result = run.finish();
  EXPECT_EQ(result.end_signal, 0);
  EXPECT_EQ(result.status, 128 + SIGTERM);
  char dir[PATH_MAX] = "";
  ASSERT_EQ(std::sscanf(read_file(scratch / "ready").c_str(), "%*d %4095s", dir), 1);
  EXPECT_FALSE(path_exists(dir + std::string("/..")));
}

// The terminal sends SIGINT and SIGQUIT to the command itself; sent to the
// launcher alone, they change nothing while the command runs.
TEST_F(RunSignals, InterruptAndQuitAreIgnoredWhileTheCommandRuns) {
  options.set_env["WAITER_EXIT"] = "5";
  StartedProcess run(words(waiting_command_package(), false, false), options);
  ASSERT_TRUE(wait_until([&] { return path_exists(scratch / "ready"); }));
  kill(run.pid(), SIGINT);
  kill(run.pid(), SIGQUIT);
  usleep(100 * 1000);
  EXPECT_EQ(kill(run.pid(), 0), 0);
  write_file(scratch / "go", "");
  ProcessResult result = run.finish();
  EXPECT_EQ(result.end_signal, 0);
  EXPECT_EQ(result.status, 5);
  EXPECT_FALSE(path_exists(scratch / "mark"));
}

// Asked to stop, the run starts no further command: the extra tool that a
// successful main command would be followed by stays unrun.
TEST_F(RunSignals, NoExtraToolStartsAfterTheCommandWasStopped) {
  skip_where_the_launcher_may_miss_signals();
  if (IsSkipped()) return;
  options.set_env["TRAP_EXIT"] = "0";
  StartedProcess run(words(waiting_command_package(), false, false), options);
  ASSERT_TRUE(wait_until([&] { return path_exists(scratch / "ready"); }));
  kill(run.pid(), SIGTERM);
  ProcessResult result = run.finish();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(scratch / "mark"), "TERM\n");
  EXPECT_EQ(result.out.find("Executing"), std::string::npos);
}

// SIGTERM at moments spread around the command's start, the window between
// starting the command and knowing its process included: whenever it
// comes, it is acted on once (the run ends by it, or the command gets it),
// nothing stays behind and nothing outlives the launcher.
TEST_F(RunSignals, TermAroundTheCommandsStartIsNeverLost) {
  skip_where_the_launcher_may_miss_signals();
  if (IsSkipped()) return;
  const std::string& package = waiting_command_package();
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    unlink((scratch / "ready").c_str());
    unlink((scratch / "mark").c_str());
    StartedProcess run({package, "--sfx-extract-dir", named}, options);
    usleep(static_cast<useconds_t>((round % 20) * 500));
    kill(run.pid(), SIGTERM);
    ASSERT_TRUE(wait_until([&] { return has_ended(run.pid()); }, 10000))
        << "the signal was lost: the launcher still waits";
    ProcessResult result = run.finish();
    if (result.end_signal == SIGTERM) {
      EXPECT_FALSE(path_exists(scratch / "mark"));
    } else {
      // Before its trap was set the tool dies of the signal.
      EXPECT_TRUE(result.status == 7 || result.status == 128 + SIGTERM) << result.status;
    }
    EXPECT_EQ(list_dir(named), std::vector<std::string>{});
    if (path_exists(scratch / "ready")) {
      pid_t tool = 0;
      ASSERT_EQ(std::sscanf(read_file(scratch / "ready").c_str(), "%d", &tool), 1);
      EXPECT_NE(kill(tool, 0), 0) << "the tool outlived the launcher";
    }
  }
}

}  // namespace
