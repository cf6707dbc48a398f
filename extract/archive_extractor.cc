#include "extract/archive_extractor.h"

// Placeholder until the extractor lands.
int extract_archive(const char*, const char*) { return 1; }
int extract_all_entries(unzFile) { return 0; }
int extract_current_entry(unzFile) { return 0; }
int make_directory_path(const char*) { return 0; }
void set_file_times(const char*, const tm_unz&) {}
