// libFuzzer target: arbitrary bytes as archive.zip for the extractor.
#include "tests/fuzz/fuzz_entry.h"
#include "tests/fuzz/fuzz_targets.h"

LODRIN_FUZZ_ENTRY(fuzz_archive_extractor_input)
