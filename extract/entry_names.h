// The rules for archive entry names: which are refused, which are too long
// for the launcher, and where the last component starts. Shared by the
// extractor and the generator's check of an archive.
#pragma once

#include <cstddef>
#include <string>

// The launcher hands a name over in a buffer of this many bytes; a name
// that needs it all (no room for the terminator) is too long.
constexpr size_t kEntryNameBufferSize = 256;

// "/" and "\" both separate the components of a name.
bool is_name_separator(char c);

// Absolute, or with a ".." component: the name would reach outside the
// extraction directory.
bool is_unsafe_entry_name(const char* name);

// stored_length is the name's length as the archive records it.
bool is_entry_name_too_long(size_t stored_length);

// The text after the last separator; empty for a directory entry ("d/").
const char* last_name_component(const char* name);

// The directory the file system looks in for the name: up to its last "/"
// ("\" is no separator there).
std::string file_system_directory(const std::string& name);

// A directory entry's name: nothing after its last separator ("d/").
bool is_directory_entry(const std::string& name);
