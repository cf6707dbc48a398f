/*
 * A list of allowed characters decides whether a value needs quotes, so anything not on it, such
 * as a space, leads to quoting.
 */
#include "command/shell_quote.h"

#include <cstring>

namespace {

bool is_safe_shell_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the string's terminator, so a zero byte is ruled out first.
  return c != '\0' && std::strchr("%+=:,./-_", c) != nullptr;
}

bool is_safe_shell_word(const std::string& value) {
  if (value.empty()) return false;
  for (unsigned char c : value) {
    if (!is_safe_shell_char(c)) return false;
  }
  return true;
}

}  // namespace

std::string quote_shell_word(const std::string& value) {
  if (is_safe_shell_word(value)) return value;
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote
      // added and the quoting opened again.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}
