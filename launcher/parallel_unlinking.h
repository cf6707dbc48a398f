// Removing a large tree costs mostly the unlinking of its files, which the
// file system does for several directories at once. This goes ahead of the
// one-by-one removal: it unlinks the files below a directory on a few
// threads, and the directories it empties, silently and as far as it gets.
// What it leaves, the removal that follows meets and reports as it always
// did.
#pragma once

#include <string>

// Files, links and the like below path, and then each directory below it
// that is empty by then, down to 16 levels; never through a link, and never
// path itself. A path that is no directory is left alone.
void unlink_files_in_parallel(const std::string& path);
