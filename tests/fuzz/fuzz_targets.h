// One fuzz input through the package reader, the extractor or the readers
// of a package's texts, with the checks that make a run a finding. Shared
// by the libFuzzer targets and by the test that replays the kept inputs, so
// both apply the same checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Each returns an empty text when the input was handled within the rules,
// else a description of what went wrong. Scratch files live in one private
// directory under $TMPDIR (or /tmp), removed when the process exits.
std::string fuzz_package_reader_input(const uint8_t* data, size_t size);
std::string fuzz_archive_extractor_input(const uint8_t* data, size_t size);
// The first byte picks the reader, modulo 3: 0 the seal (find_seal and
// check_seal_before_run, the rest of the input behind a prefix, see
// fuzz_targets.cc), 1 a minisign signature, 2 a minisign public or secret
// key file. printable_text takes every input's text after that byte.
std::string fuzz_package_texts_input(const uint8_t* data, size_t size);
