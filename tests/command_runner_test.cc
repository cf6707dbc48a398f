#include "command/command_runner.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "tests/output_capture.h"

namespace {

class CommandRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(work / "exit_with", "#!/bin/sh\necho \"ran $*\"\nexit \"$1\"\n", 0755);
  }

  int run(const std::string& command_template, const std::string& dir) {
    return run_package_command(command_template, {"", "/", dir, ""});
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

TEST_F(CommandRunner, ExtraToolCommandsAllRunAndTheLastResultWins) {
  OutputCapture out(1);
  EXPECT_EQ(run_extra_tool_commands({{work / "exit_with 2 -d dev0", "exit_with 2 -d dev0"},
                                     {work / "exit_with 0", "exit_with 0"}}),
            0);
  EXPECT_EQ(out.text(),
            "\n-I- Executing cmd : exit_with 2 -d dev0\n"
            "ran 2 -d dev0\n"
            "\n-I- Executing cmd : exit_with 0\n"
            "ran 0\n");

  // The display form is what is announced; the run form is what runs.
  OutputCapture again(1);
  EXPECT_EQ(run_extra_tool_commands({{work / "exit_with 0", "first"},
                                     {work / "exit_with 5", "second"}}),
            5);
  EXPECT_EQ(again.text(),
            "\n-I- Executing cmd : first\nran 0\n\n-I- Executing cmd : second\nran 5\n");
}

}  // namespace
