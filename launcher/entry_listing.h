// --sfx-list: one line per entry of the attachment, as the launcher would
// write it, and a total line.
#pragma once

#include "launcher/inspected_package.h"

// On stdout. False after the reader's or the extractor's message when the
// entries cannot be read.
bool print_entry_listing(InspectedPackage& package);

// "1 entry", "2 entries".
std::string counted(unsigned long long count, const char* one, const char* many);
