/*
 * Lists an archive through the launcher's own reading code and decodes fields of single entries
 * for tests. ADD_FAILURE records a failure without ending the test, so callers still get a list
 * back, empty when the archive did not open.
 */
#include "tests/listed_zip.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <cstdio>
#include <ctime>

#include "extract/archive_file.h"
#include "extract/zip_format.h"

std::vector<ListedEntry> listed_zip_entries(const std::string& path) {
  std::vector<ListedEntry> entries;
  ArchiveFile file = open_archive_file(ArchiveSource{path});
  if (file.handle == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return entries;
  }
  if (!list_entries(file, entries, stderr)) ADD_FAILURE() << "cannot list " << path;
  unzClose(file.handle);
  return entries;
}

unsigned recorded_mode(const ListedEntry& entry) {
  if ((entry.version_made_by >> 8) != kHostUnix) return 0;
  // The mode is in the upper 16 bits: 0x81ED0000 gives 0x81ED, which is 0100755.
  return static_cast<unsigned>(entry.external_attributes >> 16);
}

std::string recorded_time_text(const ListedEntry& entry) {
  struct tm local;
  localtime_r(&entry.modified, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}
