// --sfx-check: reads and inflates every entry of the attachment in memory,
// through the extraction's own code and workers, and writes nothing. One
// line per problem or warning on stdout, then a summary.
#pragma once

#include "launcher/inspected_package.h"

// True when nothing is wrong: every entry would be written as stored and
// its data is sound, and the central directory ends where the end record
// says. Warnings (a symbolic link written as a file) leave it true.
bool check_package(InspectedPackage& package);
