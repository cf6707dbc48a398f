// A ZIP archive's entries as the launcher lists them, read back in the
// generator's tests to see what the zipper stored.
#pragma once

#include <string>
#include <vector>

#include "extract/listed_archive.h"

// Fails the test when the archive cannot be opened or listed.
std::vector<ListedEntry> listed_zip_entries(const std::string& path);

// The Unix mode with its file type that the entry records; 0 when it was
// not made on Unix.
unsigned recorded_mode(const ListedEntry& entry);

// The entry's modification time as "YYYY-MM-DD hh:mm:ss", local time.
std::string recorded_time_text(const ListedEntry& entry);
