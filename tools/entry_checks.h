// What the generator says of an archive entry beyond the launcher's verdict
// on it (extract/extraction_plan.h), and how it reads entries whole.
#pragma once

#include <minizip/unzip.h>

#include <functional>
#include <string>
#include <vector>

// Warnings for an entry that the launcher writes otherwise than its maker
// meant: a symbolic link becomes a plain file holding the link's target.
std::vector<std::string> entry_warnings(const unz_file_info64& info, const std::string& name);

// Reads the current entry's name whole. False when the record cannot be read.
bool read_entry_record(unzFile zip, unz_file_info64& info, std::string& name);

using EntryVisitor = std::function<void(const unz_file_info64& info, const std::string& name)>;

// Calls visit for every entry in central-directory order, with the archive's
// current entry on it: as many as the end record counts, as the launcher
// walks them (the library's own end test reads on past a count of 65,535).
// False when a record could not be reached or read.
bool visit_entries(unzFile zip, const EntryVisitor& visit);
