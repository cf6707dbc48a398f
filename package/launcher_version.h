// The version line a launcher image carries whole, behind a fixed prefix,
// so that it can be read out of a package of any architecture without
// running it: the generator's --inspect shows it as the launcher's own
// --sfx-info does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The launcher's build puts its version line behind this prefix (a macro,
// so that the build joins the two into one literal).
#define LODRIN_VERSION_LINE_PREFIX "lodrin version line: "

// A launcher that reads more than stored and deflated entries lists the
// ZIP methods it reads behind this prefix, as decimal numbers.
#define LODRIN_METHODS_RECORD_PREFIX "lodrin reads methods: "

// The version line in the first image_size bytes of the open file, escaped
// for a terminal, or "" when they hold none (a launcher older than the
// record).
std::string read_launcher_version_line(int fd, int64_t image_size);

// The ZIP methods the launcher in the first image_size bytes of the open
// file reads: those its methods record lists, or stored and deflated (0 and
// 8) for a launcher older than the record.
std::vector<unsigned> read_launcher_methods(int fd, int64_t image_size);
