#include "launcher/decimal_setting.h"

#include <cerrno>
#include <cstdlib>

bool parse_decimal_setting(const char* text, unsigned long most, unsigned long& value) {
  // strtoul alone would take blanks, a sign or a hex prefix.
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long parsed = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed > most) return false;
  value = parsed;
  return true;
}
