// The directories of a run: choosing the staging directory, making the
// extraction directory, removing trees, and telling commands about TEMP.
#pragma once

#include <string>

#include "launcher/launch_context.h"

// The named directory when one was given (checked, not created), else a
// fresh private directory under /tmp. Returns 0, or -1 after a message.
int choose_staging_directory(const LaunchContext& context, std::string& base_dir,
                             std::string& staging_dir);

// Makes /tmp/sfxter_XXXXXX. Returns 0, or -1 after a message.
int make_temp_staging_directory(std::string& base_dir, std::string& staging_dir);

// Type and permission bits of what path names (links followed), or -1 with errno set.
int stat_mode(const std::string& path);

// The canonical absolute form of a relative path, or the path unchanged.
std::string absolute_path(const std::string& path);

// Creates the directory afresh, replacing whatever stands under its name.
// Returns 0 or the error number of the failed creation; prints nothing.
int create_extraction_directory(const std::string& path);

// Forced recursive removal of path ("/" and "" are refused). Returns the
// shell's status.
int remove_directory_tree(const std::string& path);

// setenv with overwrite. Returns 0, or -1 when refused.
int set_environment_variable(const char* name, const std::string& value);
