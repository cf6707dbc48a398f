// Small ZIP archives written entry by entry, for the cases a zipper of
// real files cannot make: any name, any method byte, any attributes.
#pragma once

#include <string>
#include <vector>

struct ZipFixtureEntry {
  std::string name;
  std::string content;
  unsigned mode = 0100644;  // Unix mode with file type, in the high half
  // Stored (0) or deflated (8) are compressed here; any other method is
  // recorded with the content as its raw data.
  int method = 8;
};

// Writes the entries in order; comment, when given, ends the archive.
// Fails the test when the archive cannot be written.
void write_zip_fixture(const std::string& path, const std::vector<ZipFixtureEntry>& entries,
                       const std::string& comment = "");
