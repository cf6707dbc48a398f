#include "package/package_reader.h"

// Placeholder until the reader lands.
int read_package(const std::string&, const std::string&, PackageInfo&) { return -2; }
bool find_version_marker(int64_t, FILE*, uint64_t&, const std::string&) { return false; }
bool read_extra_tool_section(int64_t, FILE*, const std::string&, int32_t&) { return false; }
void reverse_marker_text(char*) {}
