// The options that look at the package and run nothing: --sfx-info,
// --sfx-list, --sfx-check and --sfx-help. They make no directory, write no
// file and start no command, and need neither the caller's directory nor
// /tmp.
#pragma once

#include <cstdio>

#include "extract/page_sizes.h"
#include "launcher/launch_context.h"

enum class InspectionResult {
  kAnswered,      // every inspection answered, no problem found
  kProblemFound,  // the package could not be read, or a check found a problem
};

// Answers context.inspections in the order given, on stdout, failures in
// messages. The package is read once, when the first answer needs it; a
// check inflates into buffers laid out for pages.
InspectionResult answer_inspections(const LaunchContext& context, const PageSizes& pages,
                                    FILE* messages);
