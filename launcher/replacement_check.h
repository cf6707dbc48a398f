// Whether an existing extraction directory may be removed to make room for
// a fresh one: never while the package being run or the caller's working
// directory lies inside it.
#pragma once

#include <cstdio>
#include <string>

// True when nothing of the run lies inside extraction_dir: neither the
// package, open as package_fd and found at self_path, nor the directory
// caller_dir. False after a message in messages.
bool may_replace_extraction_directory(const std::string& extraction_dir, int package_fd,
                                      const std::string& self_path,
                                      const std::string& caller_dir, FILE* messages);
