// Text that may reach a terminal from a package: names, commands, comments
// and file names. The one way such text is shown, in the launcher and the
// generator alike, so that no byte of a hostile package can move a
// terminal's cursor, erase a line or fake one.
#pragma once

#include <cstddef>
#include <string>

// The length of the character at text[at] when it is safe to show as it
// is: printable ASCII (0x20 to 0x7e), or a valid UTF-8 sequence in its
// shortest form for a code point from U+00A0 on (no C1 control, no
// surrogate). 0 for anything else: C0 controls, DEL, C1 controls, and bytes
// that are no valid UTF-8 (a lone 0x9b is a CSI on some terminals).
size_t printable_character_length(const std::string& text, size_t at);

// The text with every character that is not safe to show as it is written
// as \xNN, byte by byte: valid UTF-8 without control characters reads as
// it is.
std::string printable_text(const std::string& text);
