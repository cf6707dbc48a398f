// --sfx-check: reads and inflates every entry of the attachment in memory,
// through the extraction's own code and workers, and writes nothing; the
// seal's digests are made meanwhile on a thread of their own. One line per
// problem or warning on stdout, then a summary.
#pragma once

#include "extract/page_sizes.h"
#include "launcher/inspected_package.h"

// True when nothing is wrong: every entry would be written as stored and
// its data is sound, the central directory ends where the end record
// says, and a seal, if there is one, matches the package. Warnings (a
// symbolic link written as a file, no seal) leave it true.
bool check_package(InspectedPackage& package, const PageSizes& pages);
