#include "launcher/main_flow.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/memory_lines.h"
#include "base/printable_text.h"
#include "command/command_runner.h"
#include "command/template_expansion.h"
#include "extract/archive_extractor.h"
#include "launcher/attachment_copy.h"
#include "launcher/command_line.h"
#include "launcher/free_space.h"
#include "launcher/launch_context.h"
#include "launcher/own_executable.h"
#include "launcher/package_inspection.h"
#include "launcher/replacement_check.h"
#include "launcher/run_signals.h"
#include "launcher/staging_lock.h"
#include "launcher/standard_descriptors.h"
#include "launcher/tree_removal.h"
#include "launcher/unpack_progress.h"
#include "launcher/watched_commands.h"
#include "launcher/working_directories.h"
#include "package/package_reader.h"
#include "package/package_seal.h"

namespace {

constexpr int kLauncherFailure = 252;
constexpr int kDirectoryNotEntered = 255;
constexpr int kCallerDirLost = 1;
// What a step returns when a signal stops the run; after the clean-up the
// run ends by that signal instead.
constexpr int kStoppedBySignal = kLauncherFailure;

// Everything one run owns, from the command line to the clean-up.
struct Run {
  LaunchContext context;  // as the command line left it
  PackageTrailer package;  // once it has been read whole
  CopiedArchive archive;
  std::string argument_text;
  std::string base_dir;
  std::string staging_dir;
  std::string extraction_dir;
  OwnExecutable package_file;  // open from the reading of the package to the end
  // Set once the extraction directory may be replaced: from then on it is
  // the run's to remove.
  bool extraction_dir_claimed = false;
  // Whether the launcher lists and keeps an extraction of its own, or the
  // stored command takes the request over.
  bool extract_only = false;
  bool lists_extract_only = true;
  // An extract-only run keeps its extraction only once it is whole.
  bool extraction_finished = false;
  // Runs sharing a named staging directory take turns: archive.zip and the
  // extraction directory there are this run's only once it has its turn.
  int staging_lock_fd = -1;
  // From the main command's start on, the commands' status is the run's
  // answer, whatever signal comes.
  bool command_started = false;
  int stopped_by = 0;  // the signal the run ends by after its clean-up
  PageSizes pages;     // the system's, for the extraction's buffers
};

// Ends the process as the signal would have without the launcher's handler,
// so the caller sees the same cause.
int end_by_signal(int signal_number) {
  restore_default_action(signal_number);
  raise(signal_number);
  return 128 + signal_number;
}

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
  if (run.extract_only) {
    std::printf("Extracting to %s ...", printable_text(run.extraction_dir).c_str());
  }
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

// error is the system's reason.
int report_directory_not_entered(const Run& run, int error) {
  std::printf("Error changing into %s, aborting\n", run.extraction_dir.c_str());
  std::fprintf(stderr, "-E- Failed to enter %s: %s\n", run.extraction_dir.c_str(),
               std::strerror(error));
  return kDirectoryNotEntered;
}

// Hardened machines often mount /tmp noexec; the shell's own message does
// not tell the way out.
void advise_on_noexec(const Run& run, int result) {
  if (result != 126 && result != 127) return;
  if (!lies_on_noexec_file_system(run.extraction_dir)) return;
  std::fprintf(stderr,
               "-I- %s is on a file system mounted noexec; run again with --sfx-extract-dir DIR "
               "on one that allows running programs\n",
               run.extraction_dir.c_str());
}

int run_commands(Run& run) {
  if (chdir(run.extraction_dir.c_str()) != 0) return report_directory_not_entered(run, errno);
  if (setenv("TEMP", temp_directory(run).c_str(), 1) != 0) {
    std::fputs("-E- Failed to set environment variable\n", stderr);
    return kLauncherFailure;
  }
  if (run_signal_received()) return kStoppedBySignal;
  const LaunchContext& context = run.context;
  const TemplateValues values = template_values(run);
  if (context.version_requested) print_version_line();
  int result = 0;
  std::string command_line = package_command_line(run.package.command_template, values);
  if (run_watched_command(command_line, run.extraction_dir, result, stderr) ==
      CommandRun::kStopped) {
    return kStoppedBySignal;
  }
  run.command_started = true;
  advise_on_noexec(run, result);
  if (context.help_requested && !context.version_requested) {
    print_launcher_help(run.lists_extract_only);
  }
  if (result != 0 || !extra_tools_are_due(run)) return result;
  // A signal keeps further commands from starting; the status so far stands.
  run_extra_tool_commands({expand_extra_tool_command(run.package.extra_tool_command, values)},
                          run.extraction_dir, result, stderr);
  return result;
}

// directory_error is the reason of a kDirectoryNotEntered.
int extraction_result(const Run& run, ExtractResult extracted, int directory_error) {
  switch (extracted) {
    case ExtractResult::kDone:
      return 0;
    case ExtractResult::kDirectoryNotEntered:
      return report_directory_not_entered(run, directory_error);
    case ExtractResult::kInterrupted:
      return kStoppedBySignal;
    case ExtractResult::kArchiveNotOpened:
    case ExtractResult::kEntryFailed:
      break;
  }
  std::fputs("-E- No valid attachment found\n", stderr);
  return kLauncherFailure;
}

// A write that failed all the same (a quota, a file system that reports
// more room than it has), named with the system's reason before the
// extractor's lines.
void report_failed_write(const Run& run, const ExtractionReport& report) {
  if (!report.write_failed.load()) return;
  std::fprintf(stderr, "-E- Failed to write %s/%s: %s\n", printable_text(run.extraction_dir).c_str(),
               printable_text(report.failed_write_name).c_str(),
               std::strerror(report.failed_write_error));
}

std::string file_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The bytes the unpacking writes, when a progress line may show; else 0,
// and nothing is read for it.
uint64_t bytes_to_unpack(const ListedArchive& archive) {
  ArchiveNeeds needs;
  if (!progress_may_be_shown() || !measure_archive(archive, 0, needs)) return 0;
  return needs.data_bytes;
}

// The extraction as this run asks for it: the system's pages, the run's
// stop signal, and LODRIN_DEBUG read here once.
ExtractionSettings extraction_settings(const Run& run) {
  ExtractionSettings settings;
  settings.pages = run.pages;
  settings.stop_signal = &received_run_signal();
  settings.debug = std::getenv("LODRIN_DEBUG") != nullptr;
  return settings;
}

// The attachment goes out to archive.zip on a thread of its own while the
// extraction reads it inside the package. The extraction's lines wait for
// the copy, so that a failed copy ends the run as it always did, with its
// own message alone. Where no lines can be held, the extraction waits for
// the copy and prints as it goes.
int extract_while_copying(Run& run, const ListedArchive& archive) {
  MemoryLines held;
  ExtractResult extracted = ExtractResult::kArchiveNotOpened;
  ExtractionReport report;
  auto extract_held = [&] {
    if (held.file() == nullptr) return;
    // Erased as the extraction ends, before any line is written.
    UnpackProgress progress(file_name(run.context.self_path), bytes_to_unpack(archive),
                            report.unpacked_bytes,
                            progress_delay_ms(std::getenv("LODRIN_PROGRESS_AFTER_MS"), stderr));
    extracted = extract_archive(archive, run.extraction_dir, extraction_settings(run),
                                held.file(), &report);
  };
  if (copy_attachment_out(run.package_file.fd(), run.package, run.staging_dir, run.archive,
                          stderr, extract_held) != PackageReadResult::kRead) {
    return kLauncherFailure;
  }
  bool extracted_in_place = held.file() != nullptr;
  if (!extracted_in_place && run_signal_received()) return kStoppedBySignal;
  report_failed_write(run, report);
  hand_over_extract_only(run);
  std::string held_lines = held.take();
  std::fwrite(held_lines.data(), 1, held_lines.size(), stdout);
  if (!extracted_in_place) {
    extracted = extract_archive(archive, run.extraction_dir, extraction_settings(run), stdout,
                                &report);
  }
  return extraction_result(run, extracted, report.directory_error);
}

// The attachment is opened and listed once, where it lies in the package,
// for the space check, the progress line and the extraction.
int check_room_and_unpack(Run& run) {
  const PackageTrailer& trailer = run.package;
  ListedArchive archive = list_archive(
      {"", run.package_file.fd(), trailer.attachment_start, trailer.attachment_length});
  if (!has_room_for_run(run.staging_dir, trailer.attachment_length, archive, stderr)) {
    return kLauncherFailure;
  }
  return extract_while_copying(run, archive);
}

// A named staging directory is waited for while another run has its turn
// there, for a bounded time. 0 once the run may go on.
int claim_staging_directory(Run& run) {
  if (!run.context.extract_dir_given) return 0;
  unsigned wait_seconds = lock_wait_seconds(std::getenv("LODRIN_LOCK_WAIT_SECONDS"), stderr);
  switch (lock_staging_directory(run.staging_dir, wait_seconds, &received_run_signal(),
                                 run.staging_lock_fd, stderr)) {
    case StagingLock::kHeld:
    case StagingLock::kUnavailable:
      return 0;
    case StagingLock::kStopped:
      return kStoppedBySignal;
    case StagingLock::kTimedOut:
      break;
  }
  return kLauncherFailure;
}

// The package is read, and its seal checked, before any directory is
// chosen, locked or made: a damaged package leaves everything as it was,
// an earlier extraction included.
bool read_package_first(Run& run) {
  const std::string& package_path = run.context.self_path;
  if (!run.package_file.open_for_reading(package_path, stderr)) return false;
  int package_fd = run.package_file.fd();
  if (read_package_trailer(package_fd, package_path, run.package, stderr) !=
      PackageReadResult::kRead) {
    return false;
  }
  return check_seal_before_run(package_fd, run.package, stderr);
}

int unpack_and_run(Run& run) {
  int claimed = claim_staging_directory(run);
  if (claimed != 0) return claimed;
  const LaunchContext& context = run.context;
  if (!may_replace_extraction_directory(run.extraction_dir, run.package_file.fd(),
                                        context.self_path, context.caller_dir, stderr)) {
    return kLauncherFailure;
  }
  run.extraction_dir_claimed = true;
  if (!create_extraction_directory(run.extraction_dir, stderr)) return kLauncherFailure;
  int result = check_room_and_unpack(run);
  if (result != 0) return result;
  if (run_signal_received()) return kStoppedBySignal;
  if (run.extract_only) {
    std::fputs(" Done\n", stdout);
    run.extraction_finished = true;
    return 0;
  }
  return run_commands(run);
}

// Back to the caller's directory, then away with what the run made. A
// named staging directory is the user's and stays; so does the extraction
// directory of an extract-only run, unless a signal cut it short. Until
// this run had its turn there, what lies in it is another run's.
int clean_up(Run& run, int result) {
  if (!run.command_started) run.stopped_by = received_run_signal().load();
  if (chdir(run.context.caller_dir.c_str()) != 0) {
    std::fputs("-E- Failed to change directory.\n", stderr);
    result = kCallerDirLost;
  }
  if (!run.context.extract_dir_given) {
    remove_directory_tree(run.staging_dir, stderr);
    return result;
  }
  if (run.archive.written) unlink(run.archive.path.c_str());
  bool keeps_extraction = run.extraction_finished && run.stopped_by == 0;
  if (run.extraction_dir_claimed && !keeps_extraction) {
    remove_directory_tree(run.extraction_dir, stderr);
  }
  unlock_staging_directory(run.staging_lock_fd);
  return result;
}

// Started without any words, the executable's own path stands in for the
// name it was started under, so the package still runs.
bool read_command_line(Run& run, int argc, const char* const* argv, FILE* messages) {
  const char* const own_words[] = {run.context.self_path.c_str(), nullptr};
  if (argc == 0) return parse_command_line(1, own_words, run.argument_text, run.context, messages);
  return parse_command_line(argc, argv, run.argument_text, run.context, messages);
}

// An inspection needs no caller's directory; any other run does, and then
// an unreadable one is the first failure to report.
bool start_run(Run& run, int argc, char** argv) {
  const char* first_word = argc > 0 ? argv[0] : nullptr;
  bool caller_dir_read = init_launch_context(run.context, first_word);
  // The command line's messages wait for the verdict on the caller's
  // directory; with no memory to hold them, they go out at once.
  MemoryLines held;
  bool read = read_command_line(run, argc, argv, held.file() != nullptr ? held.file() : stderr);
  if (!caller_dir_read && run.context.inspections.empty()) {
    std::fputs("-E- Failed to get CWD.", stderr);
    return false;
  }
  std::fputs(held.take().c_str(), stderr);
  return read;
}

}  // namespace

int run_launcher(int argc, char** argv) {
  // Before anything is opened or written.
  open_closed_standard_descriptors();
  ignore_broken_pipes();
  // Unbuffered, so that a log of both streams keeps the order of its lines.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  Run run;
  if (!start_run(run, argc, argv)) return kLauncherFailure;
  run.pages = read_page_sizes();
  if (!run.context.inspections.empty()) {
    long progress_after_ms = progress_delay_ms(std::getenv("LODRIN_PROGRESS_AFTER_MS"), stderr);
    InspectionResult answered =
        answer_inspections(run.context, run.pages, progress_after_ms, stderr);
    return answered == InspectionResult::kAnswered ? 0 : kLauncherFailure;
  }
  // From here on the run leaves things on disk: a signal is recorded, and
  // acted on once they are cleaned up.
  watch_run_signals();
  if (!read_package_first(run)) {
    if (run_signal_received()) return end_by_signal(received_run_signal().load());
    return kLauncherFailure;
  }
  if (!choose_staging_directory(run.context, run.base_dir, run.staging_dir, stderr)) {
    report_unusable_staging_directory(run.context);
    if (run_signal_received()) return end_by_signal(received_run_signal().load());
    return kLauncherFailure;
  }
  run.staging_dir = absolute_path(run.staging_dir);
  run.extraction_dir = run.staging_dir + "/" + run.context.program_name + "-dir";

  int result = clean_up(run, unpack_and_run(run));
  if (run.stopped_by != 0) return end_by_signal(run.stopped_by);
  return result;
}
