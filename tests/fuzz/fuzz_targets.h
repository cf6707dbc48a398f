// One fuzz input through the package reader or the extractor, with the
// checks that make a run a finding. Shared by the libFuzzer targets and by
// the test that replays the kept inputs, so both apply the same checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Each returns an empty text when the input was handled within the rules,
// else a description of what went wrong. Scratch files live in one private
// directory under $TMPDIR (or /tmp), removed when the process exits.
std::string fuzz_package_reader_input(const uint8_t* data, size_t size);
std::string fuzz_archive_extractor_input(const uint8_t* data, size_t size);
