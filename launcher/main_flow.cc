#include "launcher/main_flow.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "command/command_runner.h"
#include "extract/archive_extractor.h"
#include "launcher/command_line.h"
#include "launcher/launch_context.h"
#include "launcher/working_directories.h"
#include "package/extra_tool_lists.h"
#include "package/package_reader.h"

namespace {

constexpr int kLauncherFailure = 252;
constexpr int kDirectoryNotEntered = 255;

// Everything one run owns, from the command line to the clean-up.
struct Run {
  LaunchContext context;
  PackageInfo package;
  std::string argument_text;
  std::string base_dir;
  std::string staging_dir;
  std::string extraction_dir;
};

void report_unusable_staging_directory(const LaunchContext& context) {
  std::fputs("-I- Please consider using the following options:\n", stdout);
  print_launcher_help(context);
  if (context.version_requested) print_version_line();
}

// A package whose stored command takes "--no_extract_list" handles
// extract-only itself: the request is passed on and the launcher runs it.
void hand_over_extract_only(Run& run) {
  if (run.package.command_template.find("--no_extract_list") != std::string::npos) {
    run.context.no_extract_list = true;
  }
  if (run.context.no_extract_list) {
    if (run.context.extract_only) {
      run.argument_text += " --sfx-extract-only";
      run.context.extract_only = false;
    }
  } else if (run.context.extract_only) {
    std::printf("Extracting to %s ...", run.extraction_dir.c_str());
  }
}

// TEMP must name a directory that exists from the commands' working
// directory (the extraction directory), so a relative base takes the
// absolute form of the staging directory.
const std::string& temp_directory(const Run& run) {
  if (!run.base_dir.empty() && run.base_dir[0] != '/') return run.staging_dir;
  return run.base_dir;
}

bool extra_tools_are_due(const LaunchContext& context) {
  if (extra_tool_command_list().empty()) return false;
  return !context.help_requested && !context.version_requested && !context.query_requested;
}

int run_commands(Run& run) {
  if (chdir(run.extraction_dir.c_str()) != 0) {
    std::printf("Error changing into %s, aborting\n", run.extraction_dir.c_str());
    return kDirectoryNotEntered;
  }
  if (set_environment_variable("TEMP", temp_directory(run)) != 0) {
    std::fputs("-E- Failed to set environment variable\n", stderr);
    return kLauncherFailure;
  }
  const LaunchContext& context = run.context;
  if (context.version_requested) print_version_line();
  int result = run_package_command(run.package.command_template, run.argument_text,
                                   run.extraction_dir, context);
  if (context.help_requested && !context.version_requested) print_launcher_help(context);
  if (result != 0 || !extra_tools_are_due(context)) return result;
  return run_extra_tool_commands();
}

int unpack_and_run(Run& run) {
  int error = create_extraction_directory(run.extraction_dir);
  if (error != 0) {
    std::fprintf(stderr, "-E- Failed to create directory %s: %s\n", run.extraction_dir.c_str(),
                 std::strerror(error));
    return kLauncherFailure;
  }
  if (read_package(run.context.self_path, run.staging_dir, run.package) < 0) {
    return kLauncherFailure;
  }
  hand_over_extract_only(run);
  ExtractResult extracted = extract_archive(run.package.archive_path, run.extraction_dir, nullptr);
  if (extracted == ExtractResult::kDirectoryNotEntered) {
    std::printf("Error changing into %s, aborting\n", run.extraction_dir.c_str());
    return kDirectoryNotEntered;
  }
  if (extracted != ExtractResult::kDone) {
    std::fputs("-E- No valid attachment found\n", stderr);
    return kLauncherFailure;
  }
  if (run.context.extract_only) {
    std::fputs(" Done\n", stdout);
    return 0;
  }
  return run_commands(run);
}

// Back to the caller's directory, then away with what the run made. A
// named staging directory is the user's and stays; so does the extraction
// directory of an extract-only run.
int clean_up(Run& run, int result) {
  if (chdir(run.context.caller_dir.c_str()) != 0) {
    std::fputs("-E- Failed to change directory.\n", stderr);
    result = 1;
  }
  if (!run.context.extract_dir_given) {
    remove_directory_tree(run.staging_dir);
    return result;
  }
  if (run.package.archive_written) unlink(run.package.archive_path.c_str());
  if (!run.context.extract_only) remove_directory_tree(run.extraction_dir);
  return result;
}

}  // namespace

int run_launcher(int argc, char** argv) {
  Run run;
  const char* first_word = argc > 0 ? argv[0] : nullptr;
  if (init_launch_context(run.context, first_word) != 0) return kLauncherFailure;

  // Started without any words: the executable's own path stands in for the
  // name it was started under, so the package still runs.
  const char* const own_words[] = {run.context.self_path.c_str(), nullptr};
  const char* const* words = argv;
  if (first_word == nullptr) {
    argc = 1;
    words = own_words;
  }

  run.package.archive_written = false;
  if (parse_command_line(argc, words, run.argument_text, run.context) != 0) {
    return kLauncherFailure;
  }
  if (choose_staging_directory(run.context, run.base_dir, run.staging_dir) != 0) {
    report_unusable_staging_directory(run.context);
    return kLauncherFailure;
  }
  run.staging_dir = absolute_path(run.staging_dir);
  run.extraction_dir = run.staging_dir + "/" + run.context.program_name + "-dir";

  int result = unpack_and_run(run);
  return clean_up(run, result);
}
