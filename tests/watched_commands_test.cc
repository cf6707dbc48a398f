/*
 * Checks how shell commands are run for the launcher: a list of extra commands runs in order and
 * reports the last exit status, a shell that cannot start gives a message and a status of its own,
 * and a signal recorded beforehand keeps either kind of command from starting. The fixture writes
 * a small script into a temporary directory and the commands call it, so their arguments and exit
 * statuses show up in the captured output.
 */
#include "launcher/watched_commands.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/memory_lines.h"
#include "launcher/run_signals.h"
#include "tests/output_capture.h"

namespace {

class WatchedCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script exits with its first argument, so "exit_with 2 -d dev0" prints "ran 2 -d dev0"
    // and ends with status 2.
    write_file(work / "exit_with", "#!/bin/sh\necho \"ran $*\"\nexit \"$1\"\n", 0755);
  }

  TempDir work;
};

TEST_F(WatchedCommands, ExtraToolCommandsAllRunAndTheLastResultWins) {
  OutputCapture out(1);
  int result = -1;
  EXPECT_EQ(run_extra_tool_commands({{work / "exit_with 2 -d dev0", "exit_with 2 -d dev0"},
                                     {work / "exit_with 0", "exit_with 0"}},
                                    work.path(), result, stderr),
            CommandRun::kEnded);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out.text(),
            "\n-I- Executing cmd : exit_with 2 -d dev0\n"
            "ran 2 -d dev0\n"
            "\n-I- Executing cmd : exit_with 0\n"
            "ran 0\n");

  // The display form is what is announced; the run form is what runs.
  OutputCapture again(1);
  EXPECT_EQ(run_extra_tool_commands({{work / "exit_with 0", "first"},
                                     {work / "exit_with 5", "second"}},
                                    work.path(), result, stderr),
            CommandRun::kEnded);
  EXPECT_EQ(result, 5);
  EXPECT_EQ(again.text(),
            "\n-I- Executing cmd : first\nran 0\n\n-I- Executing cmd : second\nran 5\n");
}

TEST_F(WatchedCommands, ShellThatCannotStartGives255) {
  MemoryLines messages;
  int result = -1;
  // Linux takes at most 128 KiB in a single argument string, so 200000 bytes of command make the
  // exec of the shell itself fail with E2BIG.
  EXPECT_EQ(run_watched_command("true " + std::string(200000, 'x'), "/", result, messages.file()),
            CommandRun::kEnded);
  EXPECT_EQ(result, 255);
  EXPECT_EQ(messages.take(), "-E- Failed to start the command: Argument list too long\n");
}

// In a child process, since a recorded signal stays for the process's life.
TEST_F(WatchedCommands, NothingStartsOnceASignalArrived) {
  std::string marker = work / "started";
  // Empties the stdio buffers first; otherwise the child would inherit a copy of pending output
  // and could print it again.
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    watch_run_signals();
    raise(SIGTERM);
    int result = -1;
    CommandRun main_run = run_watched_command("touch '" + marker + "'", "/", result, stderr);
    CommandRun extra_run =
        run_extra_tool_commands({{"touch '" + marker + "'", "touch"}}, "/", result, stderr);
    bool stopped = main_run == CommandRun::kStopped && extra_run == CommandRun::kStopped;
    // _exit skips the destructors and exit handlers copied from the test process. The result must
    // still be -1, as a stopped run leaves it untouched.
    _exit(stopped && result == -1 && received_run_signal().load() == SIGTERM ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(path_exists(marker));
}

}  // namespace
