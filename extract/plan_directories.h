// The directories an extraction makes before any entry starts.
#pragma once

#include <vector>

#include "extract/extraction_plan.h"
#include "extract/listed_archive.h"

// Makes every directory the plan makes ahead, in archive order, below
// dir_fd. The first entry whose directory, or whose file's directories,
// cannot be made becomes the entry that fails ahead, with its lines.
void make_planned_directories(int dir_fd, const std::vector<ListedEntry>& entries,
                              ExtractionPlan& plan);
