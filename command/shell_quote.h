// Writing a value as one word for the POSIX shell.
#pragma once

#include <string>

// Safe words pass unchanged; everything else is single-quoted, with each
// inner single quote written as '\''. The empty value becomes ''.
std::string quote_shell_word(const std::string& value);
