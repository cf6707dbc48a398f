// What the generator says of an archive entry beyond the launcher's verdict
// on it (extract/extraction_plan.h), and the entry's name as it prints it.
#pragma once

#include <string>
#include <vector>

#include "extract/archive_file.h"
#include "extract/listed_archive.h"

// Warnings for an entry that the launcher writes otherwise than its maker
// meant: a symbolic link becomes a plain file holding the link's target.
// name: the entry's whole, from whole_entry_name.
std::vector<std::string> entry_warnings(const ListedEntry& entry, const std::string& name);

// The entry's name whole, as stored, however long: the listing keeps only
// the first 256 bytes that the launcher reads, and the generator names a
// longer entry whole when it refuses it. The listed name when the record
// cannot be read again.
std::string whole_entry_name(const ArchiveSource& source, const ListedEntry& entry);
