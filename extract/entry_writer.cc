#include "extract/entry_writer.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/printable_text.h"
#include "extract/entry_names.h"
#include "extract/entry_output.h"
#include "extract/output_files.h"

namespace {

// The codes a stricter zip library gives for these two faults; the thin
// checks below make classic minizip report them the same way.
constexpr int kUnsupportedMethod = -109;
constexpr int kCrcMismatch = UNZ_CRCERROR;

struct Entry {
  unz_file_info64 info;
  // One byte beyond what the library may fill keeps an overlong name terminated.
  char name[kEntryNameBufferSize + 1];
};

// The first failed write of the extraction, for the run to name.
void note_write_failure(const EntryWorker& worker, const char* name, int error) {
  bool taken = false;
  if (worker.report == nullptr || !worker.report->write_failed.compare_exchange_strong(taken, true)) {
    return;
  }
  worker.report->failed_write_name = name;
  worker.report->failed_write_error = error;
}

// The record's CRC always, and its size unless only a placeholder was
// recorded. Classic minizip checks the CRC only when all of the recorded
// size was handed out, and not at all for raw data.
bool matches_record(const unz_file_info64& info, const OutputFile& out) {
  if (out.crc != info.crc) return false;
  return info.uncompressed_size == kZip64SizePlaceholder || out.size == info.uncompressed_size;
}

// What differs between the data and its record, in the words every check
// uses: "entry NAME: CRC-32 of the data is X, the record says Y", or the
// size. Empty when nothing does.
std::string data_mismatch(const char* name, const unz_file_info64& info, const OutputFile& out) {
  char text[128];
  if (out.crc != info.crc) {
    std::snprintf(text, sizeof text, "CRC-32 of the data is %08x, the record says %08lx", out.crc,
                  static_cast<unsigned long>(info.crc));
  } else if (!matches_record(info, out)) {
    std::snprintf(text, sizeof text, "%llu bytes of data, the record says %llu",
                  static_cast<unsigned long long>(out.size),
                  static_cast<unsigned long long>(info.uncompressed_size));
  } else {
    return "";
  }
  return "entry " + printable_text(name) + ": " + text;
}

// Zstandard data is read by the launcher alone: the library opens none.
bool library_opens(const unz_file_info64& info) {
  return info.compression_method != kMethodZstd;
}

// The library's line for a failed close, then, for data that came out
// otherwise than recorded, the line that names the entry and what differs
// (alone for data the library did not open).
EntryOutcome close_entry_data(unzFile archive, const unz_file_info64& info, const char* name,
                              const OutputFile* out, FILE* messages) {
  if (!library_opens(info)) {
    std::string mismatch = out != nullptr ? data_mismatch(name, info, *out) : "";
    if (mismatch.empty()) return EntryOutcome::kHandled;
    std::fprintf(messages, "%s\n", mismatch.c_str());
    return EntryOutcome::kFailed;
  }
  int error = unzCloseCurrentFile(archive);
  if (error == UNZ_OK && out != nullptr && !matches_record(info, *out)) error = kCrcMismatch;
  if (error == UNZ_OK) return EntryOutcome::kHandled;
  std::fprintf(messages, "error %d with zipfile in unzCloseCurrentFile\n", error);
  std::string mismatch = out != nullptr ? data_mismatch(name, info, *out) : "";
  if (!mismatch.empty()) std::fprintf(messages, "%s\n", mismatch.c_str());
  return EntryOutcome::kFailed;
}

// Opens the data raw when it is to be read straight from the file, else for
// the library to inflate.
bool open_entry_data(unzFile archive, const unz_file_info64& info, bool raw,
                     FILE* messages) {
  if (is_supported_method(info.compression_method) && !library_opens(info)) return true;
  // Classic minizip would hand out a bzip2 entry's compressed bytes as data.
  int error = !is_supported_method(info.compression_method) ? kUnsupportedMethod
              : raw ? unzOpenCurrentFile2(archive, nullptr, nullptr, 1)
                    : unzOpenCurrentFilePassword(archive, nullptr);
  if (error == UNZ_OK) return true;
  std::fprintf(messages, "error %d with zipfile in unzOpenCurrentFilePassword\n", error);
  unzCloseCurrentFile(archive);
  return false;
}

// An output that cannot be had fails the entry, unless its name was refused
// on purpose; those are passed over with a line for LODRIN_DEBUG only.
EntryOutcome report_unopened_output(const EntryWorker& worker, const Entry& entry, bool refused,
                                    FILE* messages) {
  if (!refused || worker.debug) {
    std::fprintf(messages, "error opening %s\n", printable_text(entry.name).c_str());
  }
  EntryOutcome closed = close_entry_data(worker.archive.handle, entry.info, entry.name, nullptr, messages);
  return refused ? closed : EntryOutcome::kFailed;
}

// The entry's file, below the extraction directory; its directories made
// now unless the directory step made them. A check writes nothing and opens
// none.
bool open_output(const EntryWorker& worker, const ExtractionPlan& plan, Entry& entry, int& fd,
                 FILE* messages) {
  if (!worker.writes_files) return true;
  return open_output_file(worker.dir_fd, entry.name, !plan.directories_ahead, fd, messages);
}

// The data is opened as for any file, then the output is not: refused for
// an unsafe name, or its directories could not be made (their lines are
// the plan's).
EntryOutcome fail_at_output(const EntryWorker& worker, const ExtractionPlan& plan,
                            const PlannedEntry& planned, Entry& entry, FILE* messages) {
  if (!open_entry_data(worker.archive.handle, entry.info, planned.opens_raw, messages)) {
    return EntryOutcome::kFailed;
  }
  bool refused = planned.verdict.reason == VerdictReason::kUnsafeName;
  if (!refused) std::fwrite(plan.failure_lines.data(), 1, plan.failure_lines.size(), messages);
  return report_unopened_output(worker, entry, refused, messages);
}

// Times and mode on the written file, then its close, whose failure fails
// the entry.
EntryOutcome finish_output(OutputFile& out, const Entry& entry, time_t modified,
                           EntryOutcome outcome, FILE* messages) {
  if (out.fd == -1) return outcome;
  if (outcome == EntryOutcome::kHandled) {
    apply_entry_time(out.fd, modified);
    apply_entry_mode(out.fd, entry.info.external_fa);
  }
  if (close(out.fd) != 0 && outcome == EntryOutcome::kHandled) {
    report_write_failure(out, messages);
    return EntryOutcome::kFailed;
  }
  return outcome;
}

// Data, then times and mode on the open file, then the checks at the close
// of the entry's data.
EntryOutcome extract_file_entry(const EntryWorker& worker, const ExtractionPlan& plan,
                                const PlannedEntry& planned, Entry& entry, time_t modified,
                                FILE* messages) {
  if (planned.route == Route::kFailsAtOutput) {
    return fail_at_output(worker, plan, planned, entry, messages);
  }
  unzFile archive = worker.archive.handle;
  if (!open_entry_data(archive, entry.info, planned.opens_raw, messages)) {
    return EntryOutcome::kFailed;
  }
  OutputFile out;
  out.count = worker.count;
  if (!open_output(worker, plan, entry, out.fd, messages)) {
    return report_unopened_output(worker, entry, false, messages);
  }
  EntryOutcome outcome =
      copy_entry_data(worker, entry.info, entry.name, plan, planned, out, messages);
  outcome = finish_output(out, entry, modified, outcome, messages);
  if (out.write_error != 0) note_write_failure(worker, entry.name, out.write_error);
  if (outcome != EntryOutcome::kHandled) {
    unzCloseCurrentFile(archive);
    return outcome;
  }
  return close_entry_data(archive, entry.info, entry.name, &out, messages);
}

bool read_entry(unzFile archive, const unz64_file_pos& position, Entry& entry,
                FILE* messages) {
  std::memset(&entry, 0, sizeof entry);
  int error = unzGoToFilePos64(archive, &position);
  if (error == UNZ_OK) {
    error = unzGetCurrentFileInfo64(archive, &entry.info, entry.name, kEntryNameBufferSize,
                                    nullptr, 0, nullptr, 0);
  }
  if (error == UNZ_OK) return true;
  std::fprintf(messages, "error %d with zipfile in unzGetCurrentFileInfo\n", error);
  return false;
}

}  // namespace

EntryOutcome extract_entry(const EntryWorker& worker, const ExtractionPlan& plan, size_t index,
                           const ListedEntry& listed, FILE* messages) {
  const PlannedEntry& planned = plan.entries[index];
  if (planned.route == Route::kFailsAhead) {
    std::fwrite(plan.failure_lines.data(), 1, plan.failure_lines.size(), messages);
    return EntryOutcome::kFailed;
  }
  Entry entry;
  if (!read_entry(worker.archive.handle, listed.position, entry, messages)) {
    return EntryOutcome::kFailed;
  }
  if (planned.route != Route::kDirectory) {
    return extract_file_entry(worker, plan, planned, entry, listed.modified, messages);
  }
  // Made by the directory step, or now when names collide.
  if (!worker.writes_files || plan.directories_ahead ||
      planned.verdict.reason == VerdictReason::kUnsafeName) {
    return EntryOutcome::kHandled;
  }
  return make_entry_directory(worker.dir_fd, entry.name, messages) ? EntryOutcome::kHandled
                                                                     : EntryOutcome::kFailed;
}
