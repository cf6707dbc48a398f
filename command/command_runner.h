// Running the package's commands: composing the main command, starting
// /bin/sh with it and collecting how it ended.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

#include "command/template_expansion.h"

// The signal state a started shell begins with.
struct ShellSignals {
  sigset_t mask;        // its signal mask
  sigset_t to_default;  // signals set back to their default action in it
};

// The exit status a command's wait status gives the run: the shell's exit
// code, 128 + N when the shell was killed by signal N, 255 when no status
// was had at all.
int command_result_from_status(int status);

// A file the shell would run: a regular file with execute permission.
// access() also refuses a file on a file system mounted noexec.
bool is_runnable_file(const std::string& path);

// The main command: the template expanded, its program inside the
// extraction directory.
std::string package_command_line(const std::string& command_template,
                                 const TemplateValues& values);

// What the shell is handed for a command line whose program lies in
// extraction_dir. A lone simple command whose program can be started gets
// "exec" in front, so that the shell gives way to the program (not every
// shell does so by itself): a signal passed on to the started process then
// reaches the program, and nothing is left running when it ends. Any other
// line, or a program that cannot be started (which keeps the shell's own
// message), is handed over unchanged.
std::string shell_line(const std::string& command_line, const std::string& extraction_dir);

// "\n-I- Executing cmd : <display form>" on stdout.
void announce_extra_tool_command(const ExtraToolCommand& command);

// Starts "/bin/sh -c command_line" with the process's environment and the
// given signal state. False after "-E- Failed to start the command:
// <reason>" in messages.
bool start_shell_command(const std::string& command_line, const ShellSignals& signals,
                         pid_t& pid, FILE* messages);

// Blocks until the started command has ended, without collecting it: until
// it is collected, its process id cannot pass to another process.
void wait_for_command_end(pid_t pid);

// Collects the ended command; its result as command_result_from_status.
int collect_command_result(pid_t pid);
