/*
 * Turns a setting's text into a bounded count: a strict parser accepts or rejects the whole text,
 * and the reader on top of it puts the fallback in place of a rejected one.
 */
#include "launcher/decimal_setting.h"

#include <cerrno>
#include <cstdlib>

#include "base/printable_text.h"

bool parse_decimal_setting(const char* text, unsigned long most, unsigned long& value) {
  // strtoul alone would take blanks, a sign or a hex prefix.
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long parsed = std::strtoul(text, &end, 10);
  // Overflow shows in errno: strtoul then returns ULONG_MAX, which a most that large would let
  // through. *end catches a tail, as in "10s"; value stays untouched on failure.
  if (errno != 0 || *end != '\0' || parsed > most) return false;
  value = parsed;
  return true;
}

unsigned long read_decimal_setting(const DecimalSetting& setting, FILE* messages) {
  if (setting.text == nullptr || *setting.text == '\0') return setting.fallback;
  unsigned long value = 0;
  // "0" is a valid count, so the bool decides, not value.
  if (parse_decimal_setting(setting.text, setting.most, value)) return value;
  std::fprintf(messages, "-W- %s=%s is no count of %s from 0 to %lu; waiting the default %lu %s\n",
               setting.name, printable_text(setting.text).c_str(), setting.unit, setting.most,
               setting.fallback, setting.short_unit);
  return setting.fallback;
}
