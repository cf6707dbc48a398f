// What a package keeps when it is sealed anew: the new file takes the old
// one's owner, mode and extended attributes (file capabilities, ACLs), so
// that a setuid package or one given a capability stays what it was.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

// Gives the file open as to the owner and mode of original, then every
// extended attribute of the file open as from: in that order, because a
// change of owner clears the setuid and setgid bits and file capabilities.
// shown names the package in messages. False after the failure's line in
// messages.
bool keep_file_attributes(int from, const struct stat& original, int to, const std::string& shown,
                          FILE* messages);

