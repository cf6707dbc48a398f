// The archive's entries in the order of its central directory, walked once
// before anything is written, and checked against the end record.
#pragma once

#include <minizip/unzip.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "extract/archive_file.h"
#include "extract/zip_format.h"

// Stored and deflated: the methods the launcher unpacks.
bool is_supported_method(uLong method);

// Made on Unix with the mode of a symbolic link: the launcher writes it as
// a plain file holding the link's target.
bool records_symbolic_link(uLong version_made_by, uLong external_attributes);

struct ListedEntry {
  unz64_file_pos position;
  std::string name;         // as the launcher gets it: up to the first NUL, at most 256 bytes
  uLong stored_name_length; // as the archive records it
  ZPOS64_T uncompressed_size;
  ZPOS64_T compressed_size;
  uLong compression_method;
  bool encrypted;
  uLong crc;
  uLong version_made_by;      // the maker's host in the high byte
  uLong external_attributes;  // a Unix mode with its file type in the high half
  uLong extra_size;           // of the extra field in its central directory record
  // The entry's local time in seconds, converted here on one thread: the C
  // library's conversion reads the time zone file each time.
  time_t modified;
};

// Fills entries from the archive's first entry on. False, after the
// extractor's line on messages, when the central directory cannot be walked or
// does not end where the end record says (its size found as the zip library
// finds the end record: the last signature within the final 64 KB, never
// at the start of the archive): an end record that counts fewer or more
// entries than the directory holds.
bool list_entries(const ArchiveFile& file, std::vector<ListedEntry>& entries, FILE* messages);
