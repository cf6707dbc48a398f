// The launcher a package is made around: the one named, or the one
// installed with the generator for the architecture asked for.
#pragma once

#include <cstdio>
#include <string>

#include "package/launcher_architecture.h"
#include "tools/entry_compression.h"

// The launcher to copy: named_path when not empty, else the first
// installed one that can be read (architecture null: the host's). False,
// after the failure's line in messages, when there is none, or when the
// launcher named is for another architecture than the one asked for.
bool choose_launcher(const std::string& named_path, const Architecture* architecture,
                     std::string& path, FILE* messages);

// Whether the launcher at path reads entries compressed so: one older than
// Zstandard entries would fail every one of them, and its package would
// never run its command. False after the failure's line in messages.
bool launcher_reads_compression(const std::string& path, Compression method, FILE* messages);
