// What the generator checks in an attachment before it writes a package,
// and --verify in a written one: the launcher's verdict on every entry, and
// that each stored command starts a program the attachment holds.
#pragma once

#include <minizip/unzip.h>

#include <cstdio>
#include <string>
#include <vector>

#include "extract/extraction_plan.h"

struct AttachmentEntry {
  std::string name;  // whole, as stored, however long
  unz64_file_pos position;
  unz_file_info64 info;
  EntryVerdict verdict;
  std::string reason;  // the verdict's reason in words; empty when written
};

struct AttachmentEntries {
  bool opened = false;  // else nothing else is filled
  // False when the launcher cannot walk the central directory to the end
  // its end record gives, and writes nothing; listing_failure holds its
  // line, without the line end.
  bool listed = false;
  std::string listing_failure;
  std::vector<AttachmentEntry> entries;  // as the launcher lists them
};

// Reads the source's entries and the launcher's verdicts on them; nothing
// is written.
AttachmentEntries read_attachment_entries(const ArchiveSource& source);

struct CommandFinding {
  bool refuses;  // the package could never run its command
  std::string text;
};

// The findings on a stored command's placeholders, which need no
// attachment. A %word% that is no placeholder, a case variant (%ARGV%), a
// '_' for a '-' (%current_dir%) and one near a placeholder but left open
// (%argv) refuse the package, unless allow_unknown makes them warnings: the
// tool would get the text instead of the value. A placeholder only the
// other command expands is a warning, and so is a command without
// "%argv%", which never gets the package's arguments. extra_tool: the extra
// tool command, which expands only "%device%" and needs no "%argv%".
std::vector<CommandFinding> check_command_placeholders(const std::string& command,
                                                       bool extra_tool, bool allow_unknown);

// All findings on a stored command: its first word must name an executable
// file among the entries the launcher writes; then its placeholders'.
// --verify allows unknown placeholders: in a written package they are
// warnings, never problems.
std::vector<CommandFinding> check_stored_command(const std::string& command, bool extra_tool,
                                                 const std::vector<AttachmentEntry>& entries,
                                                 bool allow_unknown_placeholders);

// The same refusal of the first word, found from a directory before it is
// zipped, so that a mistake costs no compressing: a link counts as what it
// leads to, as the zipper stores it. True when the word names an
// executable regular file there, or cannot be checked; else false after
// the refusal's line in messages.
bool first_word_runs_in_tree(const std::string& command, bool extra_tool, const std::string& dir,
                             FILE* messages);
