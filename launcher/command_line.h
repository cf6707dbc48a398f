// The launcher's command line: its own options, the payload options it
// looks at, the text forwarded to the payload, and its two fixed outputs.
#pragma once

#include <cstdio>
#include <string>

#include "launcher/launch_context.h"

// Reads words 1 to argc-1 into the context and the argument text; word 0
// gives the program name. Every word of one or more dashes, "sfx" in any
// letter case and '-' or '_' is the launcher's: one that is not exactly
// its option is refused, naming the option it is near to. False after a
// message ("-E- ...", ended by a line end) put into messages.
bool parse_command_line(int argc, const char* const* argv, std::string& argument_text,
                        LaunchContext& context, FILE* messages);

// "/opt/pkg/fw_update.bin" -> "fw_update"; ".tool" -> "tool".
std::string program_name_from_path(const std::string& word);

// The "LODRIN OPTIONS" section, on stdout. The extract-only lines are left
// out when the stored command or the caller takes over extraction listing.
void print_launcher_help(bool lists_extract_only);

// The options section, then the launcher's other options: the joined
// --sfx-extract-dir=<dir>, --sfx-no-pause and those that inspect the
// package; on stdout.
void print_all_launcher_options(bool lists_extract_only);

// "Lodrin 1.0, kez <suite>, built on <date>, <time>. Git SHA Hash: <hash>".
std::string version_line();

// The version line, on stdout.
void print_version_line();
