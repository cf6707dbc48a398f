// An entry's data along its planned route, from the archive into its output.
#pragma once

#include <minizip/unzip.h>

#include <cstdint>
#include <string>

#include "extract/extraction_plan.h"
#include "extract/extraction_worker.h"
#include "extract/unpacked_count.h"

// How one entry ended.
enum class EntryOutcome {
  kHandled,      // written, or passed over on purpose
  kFailed,       // after its lines
  kInterrupted,  // the stop signal came; nothing printed
};

// What reached the output file, to be checked against the entry's record.
// A check has no file: its bytes are counted and summed, not written.
struct OutputFile {
  int fd = -1;
  uint32_t crc = 0;
  ZPOS64_T size = 0;
  int write_error = 0;  // of a failed write, for the run's own line
  EntryCount* count = nullptr;  // told of the bytes as they are written; may be null
};

// The system's text for errno (or "error in writing extracted file") into
// messages; the output keeps the reason.
void report_write_failure(OutputFile& out, FILE* messages);

// The entry's data, opened raw unless its route is the library's, along the
// route into out. Whatever the route finds unusual empties out and replays
// the entry through the library; Zstandard data, which the library cannot
// read, through the launcher's own stream instead, whose line names the
// fault. name: the entry's, for that line.
EntryOutcome copy_entry_data(const EntryWorker& worker, const unz_file_info64& info,
                             const char* name, const ExtractionPlan& plan,
                             const PlannedEntry& planned, OutputFile& out, FILE* messages);
