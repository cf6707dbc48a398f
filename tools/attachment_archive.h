// The attachment read in place inside its package, as a ZIP archive: the
// very bytes the launcher copies out as archive.zip, with nothing written.
#pragma once

#include <minizip/unzip.h>

#include <cstdint>
#include <string>

// A handle on bytes [start, start + length) of the file at path as a ZIP
// archive, for the unz* calls; null when they do not open as one. The span
// must lie within the file.
unzFile open_archive_in_file(const std::string& path, uint64_t start, uint64_t length);
