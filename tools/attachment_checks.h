// What the generator checks in an attachment before it writes a package,
// and --verify in a written one: the launcher's verdict on every entry, and
// that each stored command starts a program the attachment holds.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "extract/extraction_plan.h"

struct CommandFinding {
  bool refuses;  // the package could never run its command
  std::string text;
};

// The findings on a stored command's placeholders, which need no
// attachment. A %word% that is no placeholder, a case variant (%ARGV%), a
// '_' for a '-' (%current_dir%) and one near a placeholder but left open
// (%argv) refuse the package, unless allow_unknown makes them warnings: the
// packaged program would get the text instead of the value. A placeholder only the
// other command expands is a warning, and so is a command without
// "%argv%", which never gets the package's arguments. extra_tool: the extra
// tool command, which expands only "%device%" and needs no "%argv%".
std::vector<CommandFinding> check_command_placeholders(const std::string& command,
                                                       bool extra_tool, bool allow_unknown);

// All findings on a stored command: its first word must name an executable
// file among the entries the launcher writes, as the launcher lists and
// plans them; then its placeholders'. --verify allows unknown
// placeholders: in a written package they are warnings, never problems.
std::vector<CommandFinding> check_stored_command(const std::string& command, bool extra_tool,
                                                 const ArchivePlan& archive,
                                                 bool allow_unknown_placeholders);

// The same refusal of the first word, found from a directory before it is
// zipped, so that a mistake costs no compressing: a link counts as what it
// leads to, as the zipper stores it. True when the word names an
// executable regular file there, or cannot be checked; else false after
// the refusal's line in messages.
bool first_word_runs_in_tree(const std::string& command, bool extra_tool, const std::string& dir,
                             FILE* messages);
