#include "launcher/main_flow.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command/command_runner.h"
#include "command/template_expansion.h"
#include "extract/archive_extractor.h"
#include "launcher/command_line.h"
#include "launcher/launch_context.h"
#include "launcher/working_directories.h"
#include "package/package_reader.h"

namespace {

constexpr int kLauncherFailure = 252;
constexpr int kDirectoryNotEntered = 255;
constexpr int kCallerDirLost = 1;

// Everything one run owns, from the command line to the clean-up.
struct Run {
  LaunchContext context;  // as the command line left it
  PackageInfo package;
  std::string argument_text;
  std::string base_dir;
  std::string staging_dir;
  std::string extraction_dir;
  // Whether the launcher lists and keeps an extraction of its own, or the
  // stored command takes the request over.
  bool extract_only = false;
  bool lists_extract_only = true;
};

void report_unusable_staging_directory(const LaunchContext& context) {
  std::fputs("-I- Please consider using the following options:\n", stdout);
  print_launcher_help(!context.no_extract_list);
  if (context.version_requested) print_version_line();
}

// A package whose stored command takes "--no_extract_list" handles
// extract-only itself: the request is passed on and the launcher runs it.
void hand_over_extract_only(Run& run) {
  const LaunchContext& context = run.context;
  bool handed_over = context.no_extract_list ||
                     run.package.command_template.find("--no_extract_list") != std::string::npos;
  run.lists_extract_only = !handed_over;
  run.extract_only = context.extract_only && !handed_over;
  if (handed_over && context.extract_only) run.argument_text += " --sfx-extract-only";
  if (run.extract_only) std::printf("Extracting to %s ...", run.extraction_dir.c_str());
}

// TEMP must name a directory that exists from the commands' working
// directory (the extraction directory), so a relative base takes the
// absolute form of the staging directory.
const std::string& temp_directory(const Run& run) {
  if (!run.base_dir.empty() && run.base_dir[0] != '/') return run.staging_dir;
  return run.base_dir;
}

TemplateValues template_values(const Run& run) {
  return {run.argument_text, run.context.caller_dir, run.extraction_dir,
          run.context.device_text};
}

bool extra_tools_are_due(const Run& run) {
  const LaunchContext& context = run.context;
  if (!run.package.has_extra_tool) return false;
  return !context.help_requested && !context.version_requested && !context.query_requested;
}

int report_directory_not_entered(const Run& run) {
  std::printf("Error changing into %s, aborting\n", run.extraction_dir.c_str());
  return kDirectoryNotEntered;
}

int run_commands(const Run& run) {
  if (chdir(run.extraction_dir.c_str()) != 0) return report_directory_not_entered(run);
  if (setenv("TEMP", temp_directory(run).c_str(), 1) != 0) {
    std::fputs("-E- Failed to set environment variable\n", stderr);
    return kLauncherFailure;
  }
  const LaunchContext& context = run.context;
  const TemplateValues values = template_values(run);
  if (context.version_requested) print_version_line();
  int result = run_package_command(run.package.command_template, values);
  if (context.help_requested && !context.version_requested) {
    print_launcher_help(run.lists_extract_only);
  }
  if (result != 0 || !extra_tools_are_due(run)) return result;
  return run_extra_tool_commands(
      {expand_extra_tool_command(run.package.extra_tool_command, values)});
}

int extract(const Run& run) {
  switch (extract_archive(run.package.archive_path, run.extraction_dir, nullptr)) {
    case ExtractResult::kDone:
      return 0;
    case ExtractResult::kDirectoryNotEntered:
      return report_directory_not_entered(run);
    case ExtractResult::kArchiveNotOpened:
    case ExtractResult::kEntryFailed:
    case ExtractResult::kInterrupted:
      break;
  }
  std::fputs("-E- No valid attachment found\n", stderr);
  return kLauncherFailure;
}

int unpack_and_run(Run& run) {
  if (!create_extraction_directory(run.extraction_dir)) return kLauncherFailure;
  if (read_package(run.context.self_path, run.staging_dir, run.package) !=
      PackageReadResult::kRead) {
    return kLauncherFailure;
  }
  hand_over_extract_only(run);
  int result = extract(run);
  if (result != 0) return result;
  if (run.extract_only) {
    std::fputs(" Done\n", stdout);
    return 0;
  }
  return run_commands(run);
}

// Back to the caller's directory, then away with what the run made. A
// named staging directory is the user's and stays; so does the extraction
// directory of an extract-only run.
int clean_up(const Run& run, int result) {
  if (chdir(run.context.caller_dir.c_str()) != 0) {
    std::fputs("-E- Failed to change directory.\n", stderr);
    result = kCallerDirLost;
  }
  if (!run.context.extract_dir_given) {
    remove_directory_tree(run.staging_dir);
    return result;
  }
  if (run.package.archive_written) unlink(run.package.archive_path.c_str());
  if (!run.extract_only) remove_directory_tree(run.extraction_dir);
  return result;
}

}  // namespace

int run_launcher(int argc, char** argv) {
  Run run;
  const char* first_word = argc > 0 ? argv[0] : nullptr;
  if (!init_launch_context(run.context, first_word)) return kLauncherFailure;

  // Started without any words: the executable's own path stands in for the
  // name it was started under, so the package still runs.
  const char* const own_words[] = {run.context.self_path.c_str(), nullptr};
  const char* const* words = argv;
  if (first_word == nullptr) {
    argc = 1;
    words = own_words;
  }

  if (!parse_command_line(argc, words, run.argument_text, run.context)) return kLauncherFailure;
  run.extract_only = run.context.extract_only;
  if (!choose_staging_directory(run.context, run.base_dir, run.staging_dir)) {
    report_unusable_staging_directory(run.context);
    return kLauncherFailure;
  }
  run.staging_dir = absolute_path(run.staging_dir);
  run.extraction_dir = run.staging_dir + "/" + run.context.program_name + "-dir";

  int result = unpack_and_run(run);
  return clean_up(run, result);
}
