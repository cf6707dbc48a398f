// The tree below an attached directory, read as the zipper stores it:
// every file and directory in sorted order, a symbolic link as what it
// leads to, and everything the launcher would not write refused before a
// byte is compressed.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

struct TreeEntry {
  std::string name;    // relative to the root; directories end in "/"
  std::string source;  // the file read for it: its own path, or a link's target
  std::string link_target;  // as the link holds it; empty when no link
  struct stat info;    // of the file itself, or of a link's target
};

// The entries below dir (dir itself is not one), sorted by name. A link is
// the file or directory it leads to, under the link's name; one that
// dangles, leads outside dir or back to a directory that holds it is
// refused, as are special files, files of 4 GiB or more and names the
// launcher would not write. False after the failure's line in messages.
bool walk_directory_tree(const std::string& dir, std::vector<TreeEntry>& entries,
                         FILE* messages);
