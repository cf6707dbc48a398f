// SOURCE_DATE_EPOCH, as reproducible builds set it: the time the generator
// gives instead of now, so that two builds give the same bytes.
#pragma once

#include <cstdio>
#include <ctime>

struct SourceDateEpoch {
  bool is_set = false;  // set, and not empty
  time_t seconds = 0;   // since 1970
};

// Reads it from the environment. False, after the failure's line in
// messages, when it is set to anything but whole seconds since 1970 (digits
// alone): such a value is refused rather than passed over.
bool read_source_date_epoch(SourceDateEpoch& epoch, FILE* messages);
