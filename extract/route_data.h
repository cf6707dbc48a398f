// An entry's data along its planned route, from the archive into its output.
#pragma once

#include <minizip/unzip.h>

#include <cstdint>
#include <string>

#include "extract/entry_output.h"
#include "extract/extraction_plan.h"
#include "extract/extraction_worker.h"
#include "extract/unpacked_count.h"

// How one entry ended.
enum class EntryOutcome {
  kHandled,      // written, or passed over on purpose
  kFailed,       // after its lines
  kInterrupted,  // the stop signal came; nothing printed
};

// The entry's data, opened raw unless its route is the library's, along the
// route into out. Whatever the route finds unusual empties out and replays
// the entry through the library; Zstandard data, which the library cannot
// read, through the launcher's own stream instead, whose line names the
// fault. name: the entry's, for that line.
EntryOutcome copy_entry_data(const EntryWorker& worker, const unz_file_info64& info,
                             const char* name, const ExtractionPlan& plan,
                             const PlannedEntry& planned, OutputFile& out, FILE* messages);
