// Opens archive.zip for the zip library with reads over pread through two
// windows of its own, instead of seeking through stdio: the central
// directory stays in one window while entry data passes through the other.
#pragma once

#include <minizip/unzip.h>

#include <string>

// A handle on the archive at path, or null when it does not open as one.
unzFile open_archive_file(const std::string& path);
