// Lists the entries of a ZIP archive as they are stored: name, size, Unix
// mode and modification time.
#pragma once

#include <minizip/unzip.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct ArchiveEntry {
  std::string name;
  uint64_t size = 0;        // uncompressed
  unsigned mode = 0;        // Unix mode with file type; 0 when not made on Unix
  std::string time;         // "YYYY-MM-DD hh:mm:ss", the stored local time
};

// False after the failure's line in messages when the archive cannot be
// read.
bool list_archive_entries(const std::string& zip_path, std::vector<ArchiveEntry>& entries,
                          FILE* messages);

// The same for an open archive, named in messages by what. Leaves it open.
bool list_open_archive(unzFile zip, const std::string& what, std::vector<ArchiveEntry>& entries,
                       FILE* messages);
