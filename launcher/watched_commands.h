// Running the package's commands with the run's signals watched: none
// starts once a run signal has arrived, and SIGTERM and SIGHUP reach the
// one that runs.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "command/template_expansion.h"

enum class CommandRun {
  kEnded,    // started and ended, or the shell could not be started (255)
  kStopped,  // a run signal had arrived; nothing was started
};

// Runs what the shell is handed for command_line (see shell_line); result:
// the command's exit status (see command_result_from_status). A shell that
// cannot be started is said in messages.
CommandRun run_watched_command(const std::string& command_line, const std::string& extraction_dir,
                               int& result, FILE* messages);

// Each extra tool command announced on stdout, then run, whatever the one
// before returned; result is the last one's status. kStopped when a run
// signal kept the next one from starting.
CommandRun run_extra_tool_commands(const std::vector<ExtraToolCommand>& commands,
                                   const std::string& extraction_dir, int& result,
                                   FILE* messages);
