// Reading a count from an environment variable's text.
#pragma once

// Whether text is a decimal count from 0 to most, digits only; value gets
// it when it is.
bool parse_decimal_setting(const char* text, unsigned long most, unsigned long& value);
