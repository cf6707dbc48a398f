// One entry from the archive onto the disk, as the plan says: its data
// along its route, then its time and mode on the open file, then the checks
// against its record.
#pragma once

#include <cstddef>
#include <string>

#include "extract/extraction_plan.h"
#include "extract/extraction_worker.h"
#include "extract/listed_archive.h"
#include "extract/route_data.h"

// Extracts the listed entry at index as the plan says. Its lines go to
// messages.
EntryOutcome extract_entry(const EntryWorker& worker, const ExtractionPlan& plan, size_t index,
                           const ListedEntry& listed, FILE* messages);
