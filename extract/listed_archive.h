// The archive's entries in the order of its central directory, walked once
// before anything is written, and checked against the end record.
#pragma once

#include <minizip/unzip.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "extract/archive_file.h"
#include "extract/zip_format.h"

// Stored, deflated and Zstandard: the methods the launcher unpacks.
bool is_supported_method(uLong method);

// The method's short name for listings: "stored", "deflate", "zstd", or its
// number.
std::string method_name(uLong method);

// Made on Unix with the mode of a symbolic link: the launcher writes it as
// a plain file holding the link's target.
bool records_symbolic_link(uLong version_made_by, uLong external_attributes);

// An entry whose local header cannot be found: the zip library cannot open
// its data either.
constexpr uint64_t kNoLocalHeader = UINT64_MAX;

struct ListedEntry {
  unz64_file_pos position;
  // As recorded, NUL bytes too (the launcher's own reads stop at the first
  // one), at most 256 bytes.
  std::string name;
  uLong stored_name_length; // as the archive records it
  // Where the zip library finds the entry's local header, from the start of
  // the archive's bytes; kNoLocalHeader when the record cannot be read again.
  uint64_t local_header = kNoLocalHeader;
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

// An archive opened, and its central directory listed, once: what every
// step that reads it is given (a run's space check, progress line and
// extraction; a check's plan and its reading through). The handle stays
// open as long as the record, which closes it.
struct ListedArchive {
  ListedArchive() = default;
  ~ListedArchive();
  ListedArchive(ListedArchive&& other) noexcept;
  ListedArchive& operator=(ListedArchive&& other) noexcept;

  ArchiveSource source;
  ArchiveFile file;     // a null handle when the archive did not open
  bool opened = false;  // else nothing else is filled
  // False when the launcher cannot walk the central directory to its
  // recorded end: it writes nothing, after listing_failure (its line).
  bool listed = false;
  // The listing's lines, for the extraction to print where it would have
  // listed; a listed archive has none, unless its entry count could not be
  // read.
  std::string listing_failure;
  std::vector<ListedEntry> entries;  // empty unless listed
};

// Opens the archive at the source and lists it; nothing is printed.
ListedArchive list_archive(const ArchiveSource& source);

// Where an entry's bytes lie in the archive: its local header, the local
// name and extra field, and its compressed data, [start, end).
struct EntryExtent {
  uint64_t start = 0;
  uint64_t end = 0;  // start == end: unknown, as the library cannot open the entry's data
};

// Each entry's extent, found with one read of its local header's fixed part
// apiece.
std::vector<EntryExtent> read_entry_extents(const ArchiveFile& file,
                                            const std::vector<ListedEntry>& entries);
