// Reading a text block line by line: the seal and the minisign signature it
// holds are both read this way.
#pragma once

#include <cstddef>
#include <string>

// Takes the line that starts at position, without its line end, and moves
// position past it; false when no line end follows.
inline bool take_line(const std::string& text, size_t& position, std::string& line) {
  size_t end = text.find('\n', position);
  if (end == std::string::npos) return false;
  line = text.substr(position, end - position);
  position = end + 1;
  return true;
}
