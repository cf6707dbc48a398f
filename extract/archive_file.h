// Opens archive.zip for the zip library with reads over pread through two
// windows of its own, instead of seeking through stdio: the central
// directory stays in one window while entry data passes through the other.
// Its descriptor is handed out too, so that entry data can be read without
// the library's copying.
#pragma once

#include <minizip/unzip.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "extract/extraction_types.h"

// Where the archive's bytes lie in an open file: from base on, size long.
// Nothing of the file outside is the archive's.
struct ArchiveSpan {
  int fd = -1;
  uint64_t base = 0;
  uint64_t size = 0;
};

// The handle's own reads of the file and their windows, behind it.
struct ArchiveStream;

// A handle on the archive, and the span that its reads go through: open as
// long as the handle is, for reading entry data straight from the file.
struct ArchiveFile {
  unzFile handle = nullptr;
  ArchiveSpan span;
  const ArchiveStream* stream = nullptr;  // owned by the handle
};

// The archive at the source, on a descriptor of its own; a null handle when
// it does not open as one.
ArchiveFile open_archive_file(const ArchiveSource& source);

// Reads size bytes at offset of the archive, on any thread; false on an
// error, or where the archive or the file ends first.
bool read_archive_bytes(const ArchiveSpan& span, char* buffer, size_t size, uint64_t offset);

// The same on the handle's own thread, from its read windows when they
// hold all of it: a small entry's data follows its header, which the
// library has just read.
bool read_archive_bytes(const ArchiveFile& file, char* buffer, size_t size, uint64_t offset);
