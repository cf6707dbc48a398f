#include "command/command_runner.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "base/memory_lines.h"
#include "tests/output_capture.h"

namespace {

// The state the launcher gives a shell: its own mask, SIGINT, SIGQUIT and
// SIGCHLD at their default action.
ShellSignals launcher_like_signals() {
  ShellSignals signals;
  sigprocmask(SIG_SETMASK, nullptr, &signals.mask);
  sigemptyset(&signals.to_default);
  for (int signal_number : {SIGINT, SIGQUIT, SIGCHLD}) {
    sigaddset(&signals.to_default, signal_number);
  }
  return signals;
}

int run_line(const std::string& command_line, const ShellSignals& signals) {
  pid_t pid = 0;
  if (!start_shell_command(command_line, signals, pid, stderr)) return -1;
  wait_for_command_end(pid);
  return collect_command_result(pid);
}

int run_line(const std::string& command_line) {
  return run_line(command_line, launcher_like_signals());
}

class CommandRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(work / "exit_with", "#!/bin/sh\necho \"ran $*\"\nexit \"$1\"\n", 0755);
  }

  int run(const std::string& command_template, const std::string& dir) {
    return run_line(package_command_line(command_template, {"", "/", dir, ""}));
  }
  int run(const std::string& command_template) { return run(command_template, work.path()); }

  TempDir work;
};

TEST_F(CommandRunner, ResultFromWaitStatus) {
  EXPECT_EQ(command_result_from_status(-1), 255);
  for (int code : {0, 3, 127, 255}) EXPECT_EQ(command_result_from_status(code << 8), code);
  EXPECT_EQ(command_result_from_status(SIGINT), 130);
  EXPECT_EQ(command_result_from_status(SIGTERM | 0x80), 143);  // with a core dump
}

TEST_F(CommandRunner, MainCommandResultIsTheExitCode) {
  for (int code : {0, 3, 255}) {
    OutputCapture out(1);
    std::string command_template = "exit_with " + std::to_string(code);
    EXPECT_EQ(run(command_template), code);
    EXPECT_EQ(out.text(), "ran " + std::to_string(code) + "\n");
  }
}

TEST_F(CommandRunner, MainCommandNamesAProgramInTheExtractionDirectory) {
  EXPECT_EQ(package_command_line("tool %argv%", {"-a 'b c'", "/", "/x/y z", ""}),
            "'/x/y z'/tool -a 'b c'");
}

struct ShellLineCase {
  const char* command_text;
  bool gives_way;
};

// Only a lone simple command whose program can be started is run with
// "exec"; anything else keeps the shell in between, and its messages.
TEST_F(CommandRunner, ShellGivesWayToALoneProgramOnly) {
  write_file(work / "plain", "data", 0644);
  mkdir((work / "sub").c_str(), 0755);
  const ShellLineCase cases[] = {
      {"exit_with 3 'a b' \"c;d\"", false},  // a quoted ";" counts as well
      {"exit_with 3 -x \"/caller/ \" > out", true},
      {"exit_with", true},
      {"exit_with 1; echo after", false},
      {"exit_with 1 && echo after", false},
      {"exit_with 1 | cat", false},
      {"exit_with 1 &", false},
      {"exit_with $(id)", false},
      {"exit_with `id`", false},
      {"exit_with 1\necho after", false},
      {"missing 1", false},
      {"plain 1", false},
      {"sub", false},
      {"'exit_with' 1", false},
      {"A=1 exit_with", false},
      {"", false},
  };
  for (const ShellLineCase& c : cases) {
    SCOPED_TRACE(c.command_text);
    std::string line = work.path() + "/" + c.command_text;
    EXPECT_EQ(shell_line(line, work.path()), c.gives_way ? "exec " + line : line);
  }
  EXPECT_EQ(shell_line("/elsewhere/exit_with", work.path()), "/elsewhere/exit_with");
}

TEST_F(CommandRunner, ShellEndedBySignalIsNoSuccess) {
  OutputCapture out(1);
  EXPECT_EQ(run("exit_with 0; kill -TERM $$"), 143);
  EXPECT_EQ(run("exit_with 0; kill -INT $$"), 130);
}

TEST_F(CommandRunner, StartsTheProgramInsideAnAwkwardDirectory) {
  TempDir scratch;
  std::string dir = scratch / "a (b) 'c' $d";
  run_shell("mkdir \"" + dir.substr(0, dir.find('$')) + "\\$d\"");
  write_file(dir + "/exit_with", read_file(work / "exit_with"), 0755);
  OutputCapture out(1);
  EXPECT_EQ(run("exit_with 4", dir), 4);
  EXPECT_EQ(out.text(), "ran 4\n");
}

TEST_F(CommandRunner, EmptyTemplateRunsTheDirectoryAndFails) {
  OutputCapture errors(2);
  EXPECT_EQ(run(""), 126);
}

// One argument longer than the kernel takes: the shell never starts, and
// the reason is told.
TEST_F(CommandRunner, ShellThatCannotStartIsExplained) {
  MemoryLines messages;
  pid_t pid = 0;
  EXPECT_FALSE(start_shell_command("true " + std::string(200000, 'x'),
                                   launcher_like_signals(), pid, messages.file()));
  EXPECT_EQ(messages.take(), "-E- Failed to start the command: Argument list too long\n");
}

// The shell's ignored signals, as /proc shows them: those set back to their
// default action are not ignored any more, the others stay as the caller
// had them. (The mask cannot be seen from here: dash clears it.)
TEST_F(CommandRunner, ShellStartsWithTheSignalsHandedBackAtTheirDefault) {
  struct sigaction ignore = {}, saved_interrupt, saved_usr2;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &saved_interrupt);
  sigaction(SIGUSR2, &ignore, &saved_usr2);
  std::string report = work / "status";
  EXPECT_EQ(run_line("grep '^SigIgn' /proc/$$/status > '" + report + "'"), 0);
  sigaction(SIGINT, &saved_interrupt, nullptr);
  sigaction(SIGUSR2, &saved_usr2, nullptr);

  auto bit = [](int signal_number) { return 1ull << (signal_number - 1); };
  std::string status = read_file(report);
  unsigned long long ignored = 0;
  ASSERT_EQ(std::sscanf(status.c_str(), "SigIgn: %llx", &ignored), 1) << status;
  EXPECT_EQ(ignored & bit(SIGINT), 0u);
  EXPECT_EQ(ignored & bit(SIGUSR2), bit(SIGUSR2));
}

// Until collected, an ended command keeps its process id.
TEST_F(CommandRunner, EndedCommandWaitsToBeCollected) {
  pid_t pid = 0;
  ASSERT_TRUE(start_shell_command("exit 6", launcher_like_signals(), pid, stderr));
  wait_for_command_end(pid);
  EXPECT_EQ(kill(pid, 0), 0);
  EXPECT_EQ(collect_command_result(pid), 6);
  EXPECT_NE(kill(pid, 0), 0);
}

TEST_F(CommandRunner, ExtraToolCommandIsAnnouncedByItsDisplayForm) {
  OutputCapture out(1);
  announce_extra_tool_command({work / "exit_with 2 -d dev0", "exit_with 2 -d dev0"});
  EXPECT_EQ(out.text(), "\n-I- Executing cmd : exit_with 2 -d dev0\n");
}

}  // namespace
