#include "tools/make_mode.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/printable_text.h"
#include "extract/extraction_plan.h"
#include "tools/attachment_checks.h"
#include "tools/directory_zipper.h"
#include "tools/entry_checks.h"
#include "tools/generator_messages.h"
#include "tools/launcher_choice.h"
#include "tools/nameless_files.h"
#include "tools/package_writer.h"
#include "tools/signing_setup.h"
#include "tools/source_date_epoch.h"

namespace {

// The scratch archive is a nameless file beside the output: a run that is
// killed leaves nothing, and the directory being zipped never holds it.
bool open_scratch_zip(const std::string& output_path, int& fd, std::string& zip_path,
                      FILE* messages) {
  fd = open_scratch_file(directory_of(output_path), messages);
  if (fd < 0) return false;
  zip_path = descriptor_path(fd);
  return true;
}

// dir holds path when path, resolved, is dir itself or lies below it.
bool resolved_path_within(const std::string& path, const std::string& dir) {
  char resolved_dir[PATH_MAX], resolved_path[PATH_MAX];
  if (realpath(dir.c_str(), resolved_dir) == nullptr) return false;
  if (realpath(path.c_str(), resolved_path) == nullptr) return false;
  std::string inner = resolved_path, outer = resolved_dir;
  if (outer.back() != '/') outer += '/';
  return inner + '/' == outer || inner.compare(0, outer.size(), outer) == 0;
}

// Entries the launcher would not write are refused, unless the maker means
// it; what it writes otherwise than meant is named.
bool check_attachment_entries(const MakeRequest& request, const ArchiveSource& source,
                              const std::string& shown_path, const ArchivePlan& archive,
                              FILE* messages) {
  size_t dropped = 0;
  for (size_t i = 0; i < archive.entries.size(); ++i) {
    const ListedEntry& entry = archive.entries[i];
    const std::string name = whole_entry_name(source, entry);
    std::string what = "entry " + printable_text(name) + ": ";
    if (archive.plan.entries[i].verdict.verdict != Verdict::kWritten) {
      ++dropped;
      std::string reason = describe_verdict(archive.entries, archive.plan, i);
      if (request.allow_dropped_entries) report_warning(messages, what + reason);
      else report_failure(messages, what + reason);
    }
    for (const std::string& text : entry_warnings(entry, name)) {
      report_warning(messages, what + text);
    }
  }
  if (dropped == 0 || request.allow_dropped_entries) return true;
  return report_failure(messages, "the launcher would not write " + std::to_string(dropped) +
                                      (dropped == 1 ? " entry of " : " entries of ") +
                                      shown_path +
                                      "; no package written (--allow-dropped-entries writes it "
                                      "anyway)");
}

// The findings on both stored commands, the extra tool command's when
// there is one after the command's.
template <typename Check>
std::vector<CommandFinding> findings_on_commands(const PackageContents& contents, Check check) {
  std::vector<CommandFinding> findings = check(contents.command_template, false);
  if (contents.has_extra_tool) {
    for (auto& finding : check(contents.extra_tool_command, true)) {
      findings.push_back(std::move(finding));
    }
  }
  return findings;
}

// A command whose program is not in the attachment can never run. Its
// placeholders' refusals came before anything was zipped; their warnings
// come here, with the package.
bool check_commands(const MakeRequest& request, const ArchivePlan& archive, FILE* messages) {
  const bool allow = request.allow_unknown_placeholders;
  std::vector<CommandFinding> findings = findings_on_commands(
      request.contents, [&archive, allow](const std::string& command, bool extra_tool) {
        return check_stored_command(command, extra_tool, archive, allow);
      });
  bool refused = false;
  for (const auto& finding : findings) {
    if (finding.refuses) report_failure(messages, finding.text);
    else report_warning(messages, finding.text);
    refused = refused || finding.refuses;
  }
  return !refused;
}

// A placeholder mistake hands the packaged program the text instead of the
// value: it is refused before anything is read or zipped, unless the maker
// means it.
bool refuse_placeholder_mistakes(const MakeRequest& request, FILE* messages) {
  const bool allow = request.allow_unknown_placeholders;
  std::vector<CommandFinding> findings = findings_on_commands(
      request.contents, [allow](const std::string& command, bool extra_tool) {
        return check_command_placeholders(command, extra_tool, allow);
      });
  size_t refused = 0;
  for (const auto& finding : findings) {
    if (!finding.refuses) continue;
    ++refused;
    report_failure(messages, finding.text);
  }
  if (refused == 0) return true;
  return report_failure(
      messages,
      (refused == 1 ? std::string("1 text looks like a placeholder but is none")
                    : std::to_string(refused) + " texts look like placeholders but are none") +
          "; no package written (--allow-unknown-placeholders writes it anyway)");
}

// The listing's failure without its line end, to be quoted in a sentence.
std::string listing_failure_text(const ArchivePlan& archive) {
  std::string text = archive.listing_failure;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The archive as the launcher will read it, before anything is written.
bool make_package_from(MakeRequest& request, const std::string& archive_path,
                       const std::string& shown_path, FILE* messages) {
  const ArchiveSource source{archive_path};
  ArchivePlan archive = read_archive_plan(source);
  if (!archive.opened) {
    return report_failure(messages, "not a ZIP archive that can be opened: " + shown_path);
  }
  if (!archive.listed) {
    return report_failure(messages, "the launcher cannot walk the central directory of " +
                                        shown_path +
                                        " to the end its end record gives, and would write "
                                        "nothing (" + listing_failure_text(archive) + ")");
  }
  if (!check_attachment_entries(request, source, shown_path, archive, messages) ||
      !check_commands(request, archive, messages)) {
    return false;
  }
  request.contents.archive_path = archive_path;
  return write_package(request.contents, request.output_path, messages);
}

// A command that cannot run is refused before the tree is compressed.
bool refuse_commands_missing_from_tree(const MakeRequest& request, FILE* messages) {
  const PackageContents& contents = request.contents;
  return first_word_runs_in_tree(contents.command_template, false, request.attachment_path,
                                 messages) &&
         (!contents.has_extra_tool ||
          first_word_runs_in_tree(contents.extra_tool_command, true, request.attachment_path,
                                  messages));
}

bool make_package_from_directory(MakeRequest& request, FILE* messages) {
  // The package would be zipped into itself.
  if (resolved_path_within(directory_of(request.output_path), request.attachment_path)) {
    return report_failure(messages, "the output " + request.output_path +
                                        " lies inside the attached directory " +
                                        request.attachment_path + "; write the package elsewhere");
  }
  if (!refuse_commands_missing_from_tree(request, messages)) return false;
  int fd;
  std::string zip_path;
  if (!open_scratch_zip(request.output_path, fd, zip_path, messages)) return false;
  ZipSettings settings = request.zip_settings;
  settings.most_bytes = UINT32_MAX - request.contents.trailing_bytes.size();
  bool made = zip_directory_tree(request.attachment_path, zip_path, messages, settings) &&
              make_package_from(request, zip_path, request.attachment_path, messages);
  close(fd);
  return made;
}

// Entry times newer than SOURCE_DATE_EPOCH, when it is set, are stored as
// it.
bool take_source_date_epoch(ZipSettings& settings, FILE* messages) {
  SourceDateEpoch epoch;
  if (!read_source_date_epoch(epoch, messages)) return false;
  settings.has_source_date_epoch = epoch.is_set;
  settings.source_date_epoch = epoch.seconds;
  return true;
}

}  // namespace

bool make_package(MakeRequest& request, const SigningRequest& signing_request, FILE* messages) {
  // Refuse before anything is written.
  if (!check_package_contents(request.contents, messages) ||
      !refuse_placeholder_mistakes(request, messages) ||
      !take_source_date_epoch(request.zip_settings, messages) ||
      !choose_launcher(request.launcher_path, request.architecture,
                       request.contents.launcher_path, messages)) {
    return false;
  }
  struct stat info;
  if (stat(request.attachment_path.c_str(), &info) != 0) {
    return report_failure(messages, "cannot find the attachment " + request.attachment_path +
                                        ": " + std::strerror(errno));
  }
  if (!S_ISDIR(info.st_mode) && request.compression_given) {
    return report_failure(messages, "--compression and --level apply to a directory zipped "
                                    "here; the ZIP archive " + request.attachment_path +
                                        " is stored as it is");
  }
  if (!launcher_reads_compression(request.contents.launcher_path,
                                  request.zip_settings.compression.method, messages)) {
    return false;
  }
  SecretKey key;
  if (!prepare_signing(signing_request, request.output_path, key, request.contents.signing,
                       messages)) {
    return false;
  }
  // A ZIP archive is stored as it is.
  if (!S_ISDIR(info.st_mode)) {
    return make_package_from(request, request.attachment_path, request.attachment_path,
                             messages);
  }
  return make_package_from_directory(request, messages);
}
