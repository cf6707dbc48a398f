// Running the package's commands through the shell.
#pragma once

#include <string>
#include <vector>

#include "command/template_expansion.h"

// The exit status a command's wait status gives the run: the shell's exit
// code, 128 + N when the shell was killed by signal N, 255 when no status
// was had at all.
int command_result_from_status(int status);

// Expands the template and runs it; its program lies in the extraction
// directory. Returns the command's exit status.
int run_package_command(const std::string& command_template, const TemplateValues& values);

// Runs every extra tool command in order, each announced on stdout by its
// display form. Returns the last one's exit status.
int run_extra_tool_commands(const std::vector<ExtraToolCommand>& commands);
