/*
 * String tests on entry names that never touch the disk; all split at both "/" and "\" except
 * file_system_directory.
 */
#include "extract/entry_names.h"

namespace {

// The terminator closes a component as a separator does, so "a/.." is caught, while "..." passes
// because its length is 3.
bool has_parent_component(const char* name) {
  const char* start = name;
  for (const char* p = name;; ++p) {
    if (*p != '\0' && !is_name_separator(*p)) continue;
    if (p - start == 2 && start[0] == '.' && start[1] == '.') return true;
    if (*p == '\0') return false;
    start = p + 1;
  }
}

}  // namespace

bool is_name_separator(char c) { return c == '/' || c == '\\'; }

bool is_unsafe_entry_name(const char* name) {
  return name[0] == '/' || has_parent_component(name);
}

bool is_entry_name_too_long(size_t stored_length) {
  return stored_length >= kEntryNameBufferSize;
}

// Points into name itself, so it is valid only as long as name is.
const char* last_name_component(const char* name) {
  const char* last = name;
  for (const char* p = name; *p != '\0'; ++p) {
    if (is_name_separator(*p)) last = p + 1;
  }
  return last;
}

// "a\b/c" gives "a\b"; both "c" and "/c" give an empty string.
std::string file_system_directory(const std::string& name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// An empty name counts as a directory too.
bool is_directory_entry(const std::string& name) {
  return *last_name_component(name.c_str()) == '\0';
}
