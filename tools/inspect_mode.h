// --inspect: how a package of any architecture is laid out, and the
// attachment's entries.
#pragma once

#include <cstdio>
#include <string>

// The package's own --sfx-info and --sfx-list, on stdout; the reader's
// lines go to messages. False when the package cannot be read whole.
bool inspect_package(const std::string& package_path, FILE* messages);
