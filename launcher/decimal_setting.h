// Reading a count from an environment variable's text.
#pragma once

#include <cstdio>

// Whether text is a decimal count from 0 to most, digits only; value gets
// it when it is.
bool parse_decimal_setting(const char* text, unsigned long most, unsigned long& value);

// A count an environment variable sets, and what holds without it.
struct DecimalSetting {
  const char* name;         // "LODRIN_LOCK_WAIT_SECONDS"
  const char* text;         // its value; null when unset
  unsigned long most;
  unsigned long fallback;   // when unset, empty or no such count
  const char* unit;         // "seconds", "milliseconds"
  const char* short_unit;   // "seconds", "ms"
};

// The setting's count; the fallback when it is unset or empty, and after
// one "-W-" line in messages, the value escaped, when it is no such count.
unsigned long read_decimal_setting(const DecimalSetting& setting, FILE* messages);
