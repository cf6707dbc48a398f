// The launcher's command line: its own options, the payload options it
// looks at, the text forwarded to the payload, and its two fixed outputs.
#pragma once

#include <string>

#include "launcher/launch_context.h"

// Reads words 1 to argc-1 into the context and the argument text; word 0
// gives the program name. Returns 0, or -1 after a message on stderr.
int parse_command_line(int argc, const char* const* argv, std::string& argument_text,
                       LaunchContext& context);

// "/opt/pkg/fw_update.bin" -> "fw_update"; ".tool" -> "tool".
std::string program_name_from_path(const std::string& word);

// The "LODRIN OPTIONS" section, on stdout.
void print_launcher_help(const LaunchContext& context);

// "Lodrin 1.0, kez <suite>, built on <date>, <time>. Git SHA Hash: <hash>", on stdout.
void print_version_line();
