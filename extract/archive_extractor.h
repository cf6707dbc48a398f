// Unpacks archive.zip into the extraction directory.
#pragma once

#include <minizip/unzip.h>

// Opens the archive (or "<path>.zip"), enters extraction_dir and unpacks
// every entry there. 0 when every entry was handled; non-zero when the
// archive does not open or an entry fails. Ends the process with status 255
// when extraction_dir cannot be entered.
int extract_archive(const char* archive_path, const char* extraction_dir);

// Walks the entries from the current one. 0, or the failing entry's code.
int extract_all_entries(unzFile archive);

// 0 when the current entry was written or passed over on purpose; else the
// library's code, -104 when out of memory, -1 when a write failed.
int extract_current_entry(unzFile archive);

// Creates path and its missing parents (mode 0775). 1 when made, 0 for an
// empty path or a missing parent that cannot be made, -104 out of memory.
int make_directory_path(const char* path);

// Sets access and modification time from the entry's local time; failures pass.
void set_file_times(const char* path, const tm_unz& time);
