// libFuzzer target: arbitrary bytes as a seal, a minisign signature or a
// minisign key file, and as text to be shown escaped.
#include "tests/fuzz/fuzz_entry.h"
#include "tests/fuzz/fuzz_targets.h"

LODRIN_FUZZ_ENTRY(fuzz_package_texts_input)
