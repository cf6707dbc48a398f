// The generator's words for a failed system call.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

// "WHAT PATH: REASON", the reason being errno's text.
inline std::string system_error(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}
