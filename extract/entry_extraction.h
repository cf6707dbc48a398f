// One entry from the archive onto the disk: its data, then its time and
// mode on the open file, then the checks against its record.
#pragma once

#include <string>

#include "extract/entry_list.h"
#include "extract/entry_verdicts.h"
#include "extract/entry_worker.h"

// How one entry ended.
enum class EntryOutcome {
  kHandled,      // written, or passed over on purpose
  kFailed,       // after its lines
  kInterrupted,  // the stop signal came; nothing printed
};

// Extracts the listed entry as its verdict says. Its lines go to messages.
// A non-null output_failure marks a file whose directories could not be
// made ahead (their lines in it): its data is opened first, as for any
// file, and then its output fails.
EntryOutcome extract_entry(EntryWorker& worker, const ListedEntry& listed,
                           const EntryVerdict& verdict, const std::string* output_failure,
                           std::string& messages);
