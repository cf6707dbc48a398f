// The directories of a run: choosing the staging directory and making the
// extraction directory (removing trees is tree_removal's).
#pragma once

#include <cstdio>
#include <string>

#include "launcher/launch_context.h"

// The named directory when one was given (checked, not created), else a
// fresh private directory under /tmp. False after a message in messages.
bool choose_staging_directory(const LaunchContext& context, std::string& base_dir,
                              std::string& staging_dir, FILE* messages);

// Makes /tmp/sfxter_XXXXXX. False after a message in messages.
bool make_temp_staging_directory(std::string& base_dir, std::string& staging_dir,
                                 FILE* messages);

// The canonical absolute form of a relative path, or the path unchanged.
std::string absolute_path(const std::string& path);

// Creates the directory afresh, replacing whatever stands under its name.
// False after a message in messages.
bool create_extraction_directory(const std::string& path, FILE* messages);

// Whether path lies on a file system mounted noexec, where no program in it
// can be started.
bool lies_on_noexec_file_system(const std::string& path);
