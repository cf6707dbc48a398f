// Zips the contents of a directory into a ZIP archive that is the same, byte
// for byte, whenever the tree is the same: entries in sorted order, each
// with its Unix mode and modification time, directories as entries of their
// own, no time stamps of the run itself.
#pragma once

#include <string>

// Writes zip_path from the files and directories below dir (dir itself is
// not an entry). A symbolic link is stored as what it leads to: a file as a
// copy under the link's name, with the target's mode and time; a directory
// as a directory walked under the link's name. A link that dangles, leads
// outside dir or back to a directory that holds it is refused, as are
// special files and files of 4 GiB or more. Returns 0, or -1 with error
// filled in; the caller removes what was written of zip_path.
int zip_directory_tree(const std::string& dir, const std::string& zip_path, std::string& error);
