// Running the package's commands through the shell.
#pragma once

#include <string>

#include "launcher/launch_context.h"

// What a command's wait status means for the run: -1 when no status was
// had, the exit code when the shell exited, 128 + the signal number when
// the shell was killed.
int command_result_from_status(int status);

// Expands the template and runs it from the extraction directory.
int run_package_command(const std::string& command_template, const std::string& argument_text,
                        const std::string& extraction_dir, const LaunchContext& context);

// Runs every extra tool command in order, each announced on stdout.
// Returns the last one's result.
int run_extra_tool_commands();
