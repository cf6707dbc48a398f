// The record of one run: what the command line asked for and where the
// launcher was started from.
#pragma once

#include <string>
#include <vector>

// The launcher's options that look at the package and run nothing.
enum class Inspection { kInfo, kList, kCheck, kHelp };

struct LaunchContext {
  bool extract_dir_given = false;
  bool extract_only = false;
  bool help_requested = false;
  bool version_requested = false;
  bool query_requested = false;
  std::string extract_dir_option;
  std::string caller_dir;
  std::string program_name;
  std::string self_path;
  std::string device_text;
  bool no_extract_list = false;
  // In the order given; any at all makes the run an inspection.
  std::vector<Inspection> inspections;
};

// Fills caller_dir and self_path and clears every flag. first_word is the
// name the launcher was started under; it may be null when the launcher was
// started without any command-line words. False, with nothing printed, when
// the working directory cannot be read: caller_dir is then empty, and
// self_path as good as /proc makes it.
bool init_launch_context(LaunchContext& context, const char* first_word);
