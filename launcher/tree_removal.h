// Removing a directory tree the launcher made, itself, never following a
// link out of it: the files first on threads of their own, then what is
// left a level at a time.
#pragma once

#include <cstdio>
#include <string>

// Removes path and, for a directory, everything below it, never following
// a link (a link is removed itself). Goes on past what it cannot remove and
// names each such path with the reason in messages. "/" and "" are refused.
// A tree of any depth goes with a few descriptors, and memory that grows
// with the depth alone. True when nothing of it is left (a missing path
// included).
bool remove_directory_tree(const std::string& path, FILE* messages);
