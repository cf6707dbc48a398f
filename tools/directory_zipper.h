// Zips the contents of a directory into a ZIP archive that is the same, byte
// for byte, whenever the tree is the same: entries in sorted order, each
// with its Unix mode and modification time, directories as entries of their
// own, no time stamps of the run itself, however many CPUs compress it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "tools/entry_compression.h"

// How a tree is zipped.
struct ZipSettings {
  // SOURCE_DATE_EPOCH, when given: entry times newer than it are stored as
  // it, and every time is stored as UTC, so that the bytes depend neither on
  // when the files were copied nor on the maker's time zone. Otherwise the
  // maker's local times, which the launcher restores as local times.
  bool has_source_date_epoch = false;
  time_t source_date_epoch = 0;
  // The archive may not grow beyond this many bytes: a package's attachment
  // length is 32-bit and no Zip64 records are written. The zipping stops as
  // soon as it does; files that add up to more are warned of in messages
  // before anything is compressed.
  uint64_t most_bytes = UINT32_MAX;
  // The method and level every file is compressed with.
  CompressionChoice compression;
  // The threads that compress at once; 0 for one per CPU this process may
  // run on. The bytes are the same whatever the count.
  unsigned threads = 0;
};

// Writes zip_path from the files and directories below dir (dir itself is
// not an entry). A symbolic link is stored as what it leads to: a file as a
// copy under the link's name, with the target's mode and time; a directory
// as a directory walked under the link's name. A link that dangles, leads
// outside dir or back to a directory that holds it is refused, as are
// special files and files of 4 GiB or more. False after the failure's
// line in messages; the caller removes what was written of zip_path.
bool zip_directory_tree(const std::string& dir, const std::string& zip_path, FILE* messages,
                        const ZipSettings& settings = ZipSettings());
