// How the generator's units report a failure: they return false (or a
// named result) and put the failure's line, "vevo_daver_adu: TEXT", into
// the FILE* messages they are given; a warning goes there too.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

constexpr char kGeneratorName[] = "vevo_daver_adu";

// Puts "vevo_daver_adu: TEXT" into messages; false, for the caller to
// return.
inline bool report_failure(FILE* messages, const std::string& text) {
  std::fprintf(messages, "%s: %s\n", kGeneratorName, text.c_str());
  return false;
}

// Puts "vevo_daver_adu: warning: TEXT" into messages.
inline void report_warning(FILE* messages, const std::string& text) {
  std::fprintf(messages, "%s: warning: %s\n", kGeneratorName, text.c_str());
}

// "WHAT PATH: REASON", the reason being errno's text.
inline std::string system_error(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}
