// Text that may reach a terminal from a package: which characters are safe
// to show as they are. Everything else a package holds is shown escaped.
#pragma once

#include <cstddef>
#include <string>

// The length of the character at text[at] when it is safe to show as it
// is: printable ASCII (0x20 to 0x7e), or a valid UTF-8 sequence in its
// shortest form for a code point from U+00A0 on (no C1 control, no
// surrogate). 0 for anything else: C0 controls, DEL, C1 controls, and bytes
// that are no valid UTF-8 (a lone 0x9b is a CSI on some terminals).
size_t printable_character_length(const std::string& text, size_t at);
