// What the launcher will do with an archive entry, judged from its record:
// names it does not write, methods it cannot unpack, entries it cannot
// reproduce as their maker meant.
#pragma once

#include <minizip/unzip.h>

#include <functional>
#include <string>
#include <vector>

struct EntryFinding {
  bool blocks_extraction;  // the launcher will not write the entry
  std::string text;
};

// Findings from the entry's record and its whole name (as stored, however
// long).
std::vector<EntryFinding> check_entry_record(const unz_file_info64& info, const std::string& name);

// True when the entry holds data that the launcher unpacks: a file entry
// with a name it writes, a method it knows and no encryption.
bool launcher_reads_entry_data(const unz_file_info64& info, const std::string& name);

// Reads the current entry's name whole. False when the record cannot be read.
bool read_entry_record(unzFile zip, unz_file_info64& info, std::string& name);

using EntryVisitor = std::function<void(const unz_file_info64& info, const std::string& name)>;

// Calls visit for every entry in central-directory order, with the archive's
// current entry on it: as many as the end record counts, as the launcher
// walks them (the library's own end test reads on past a count of 65,535).
// Returns the zip library's status at the end: UNZ_END_OF_LIST_OF_FILE when
// every entry was visited.
int visit_entries(unzFile zip, const EntryVisitor& visit);
