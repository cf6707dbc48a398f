// Small ZIP archives written entry by entry, for the cases a zipper of
// real files cannot make: any name, any method byte, any attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ZipFixtureEntry {
  std::string name;
  std::string content;
  unsigned mode = 0100644;  // Unix mode with file type, in the high half
  // Stored (0), deflated (8) and Zstandard (93, one frame of level 3) are
  // compressed here; any other method is recorded with the content as its
  // raw data.
  int method = 8;
  // Method 93: these bytes as its data instead, with the record still
  // giving the content's CRC-32 and size; for frames no encoder writes.
  std::string zstd_data{};
  // The extra field of its central record (a piece index).
  std::string central_extra{};
};

// The content as one Zstandard frame, its size in the header.
std::string zstd_frame(const std::string& content, int level = 3);

// A method-93 entry compressed as the generator pieces a large file: one
// frame for each piece of kPieceSize bytes, with the piece index.
ZipFixtureEntry zstd_pieced_entry(const std::string& name, const std::string& content);

// A frame that asks for a window of 2^window_log bytes, holding the
// content in one raw block, with no content size.
std::string zstd_frame_with_window(const std::string& content, int window_log);

// Writes the entries in order; comment, when given, ends the archive.
// Fails the test when the archive cannot be written.
void write_zip_fixture(const std::string& path, const std::vector<ZipFixtureEntry>& entries,
                       const std::string& comment = "");

// Changes to the bytes of a fixture without a comment, for shapes no zip
// library writes. Each fails the test when the named entry is not found.

// A 32-bit field of an entry's records.
enum class ZipField {
  kCrc,                // in its central record and its local header
  kUncompressedSize,   // in its central record and its local header
  kLocalHeaderOffset,  // in its central record
};

void set_entry_field(std::string& bytes, const std::string& name, ZipField field, uint32_t value);

// Where the entry's local header starts.
size_t local_header_at(const std::string& bytes, const std::string& name);

// Renames the entry, in its central record and its local header, to a name
// of the same length (which may hold any byte).
void rename_entry(std::string& bytes, const std::string& name, const std::string& other);

// Adds to the central directory a copy of the entry's record under each of
// the names (each as long as the entry's): all of them point at its local
// header and data.
void add_sharing_records(std::string& bytes, const std::string& name,
                         const std::vector<std::string>& names);
