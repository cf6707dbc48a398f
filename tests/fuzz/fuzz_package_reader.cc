// libFuzzer target: arbitrary bytes as a package file for the package reader.
#include "tests/fuzz/fuzz_entry.h"
#include "tests/fuzz/fuzz_targets.h"

LODRIN_FUZZ_ENTRY(fuzz_package_reader_input)
