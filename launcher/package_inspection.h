// The options that look at the package and run nothing: --sfx-info,
// --sfx-list, --sfx-check and --sfx-help. They make no directory, write no
// file and start no command, and need neither the caller's directory nor
// /tmp.
#pragma once

#include <cstdio>
#include <string>

#include "base/page_sizes.h"
#include "launcher/inspected_package.h"
#include "launcher/launch_context.h"

enum class InspectionResult {
  kAnswered,      // every inspection answered, no problem found
  kProblemFound,  // the package could not be read, or a check found a problem
};

// Answers context.inspections in the order given, on stdout, failures in
// messages. The package is read once, when the first answer needs it; a
// check inflates into buffers laid out for pages, and shows a progress line
// on a terminal after progress_after_ms, as a run does.
InspectionResult answer_inspections(const LaunchContext& context, const PageSizes& pages,
                                    long progress_after_ms, FILE* messages);

// --sfx-info's lines on stdout: the trailer, the entries' totals, the
// launcher and the seal. launcher_line names the launcher: its own version
// line when the launcher answers, the one read from the package's launcher
// image when the generator does. False when the package or its entries
// cannot be read, after the reader's message.
bool print_package_info(InspectedPackage& package, const std::string& launcher_line);
