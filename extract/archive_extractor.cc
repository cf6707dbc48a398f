#include "extract/archive_extractor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "extract/archive_file.h"
#include "extract/entry_extraction.h"
#include "extract/entry_list.h"
#include "extract/extraction_plan.h"

namespace {

// An archive that opened, and the path it opened from.
struct OpenedArchive {
  unzFile handle = nullptr;
  std::string path;
};

OpenedArchive open_archive(const std::string& archive_path) {
  for (const std::string& path : {archive_path, archive_path + ".zip"}) {
    unzFile handle = open_archive_file(path);
    if (handle != nullptr) return {handle, path};
  }
  return {};
}

// A descriptor every entry is named relative to; -1 when the directory is
// missing or may not be searched, as a change into it would fail.
int open_extraction_directory(const std::string& extraction_dir) {
  int fd = open(extraction_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd == -1) return -1;
  if (faccessat(fd, ".", X_OK, AT_EACCESS) == 0) return fd;
  close(fd);
  return -1;
}

ExtractResult result_of(EntryOutcome outcome) {
  switch (outcome) {
    case EntryOutcome::kHandled: return ExtractResult::kDone;
    case EntryOutcome::kInterrupted: return ExtractResult::kInterrupted;
    case EntryOutcome::kFailed: break;
  }
  return ExtractResult::kEntryFailed;
}

// The entry at index, or its failure known ahead.
EntryOutcome run_entry(EntryWorker& worker, const std::vector<ListedEntry>& entries,
                       const ExtractionPlan& plan, size_t index, std::string& messages) {
  bool fails_ahead = plan.failure != PlannedFailure::kNone && index + 1 == plan.entry_count;
  if (!fails_ahead) return extract_entry(worker, entries[index].position, nullptr, messages);
  if (plan.failure == PlannedFailure::kOutputDirectory) {
    return extract_entry(worker, entries[index].position, &plan.failure_messages, messages);
  }
  messages = plan.failure_messages;
  return EntryOutcome::kFailed;
}

ExtractResult extract_entries(EntryWorker& worker, const std::vector<ListedEntry>& entries,
                              const ExtractionPlan& plan) {
  for (size_t i = 0; i < plan.entry_count; ++i) {
    if (stop_requested(worker.stop_signal)) return ExtractResult::kInterrupted;
    std::string messages;
    EntryOutcome outcome = run_entry(worker, entries, plan, i, messages);
    std::fputs(messages.c_str(), stdout);
    if (outcome != EntryOutcome::kHandled) return result_of(outcome);
  }
  return ExtractResult::kDone;
}

ExtractResult extract_listed_entries(const OpenedArchive& archive, int dir_fd,
                                     const std::atomic<int>* stop_signal) {
  std::vector<ListedEntry> entries;
  if (!list_entries(archive.handle, archive.path, entries)) return ExtractResult::kEntryFailed;
  if (stop_requested(stop_signal)) return ExtractResult::kInterrupted;
  ExtractionPlan plan = plan_extraction(dir_fd, entries);
  std::vector<char> copy_buffer(kCopyBufferSize);
  EntryWorker worker;
  worker.archive = archive.handle;
  worker.dir_fd = dir_fd;
  worker.stop_signal = stop_signal;
  worker.debug = std::getenv("LODRIN_DEBUG") != nullptr;
  worker.directories_made = plan.directories_made;
  worker.copy_buffer = copy_buffer.data();
  return extract_entries(worker, entries, plan);
}

}  // namespace

ExtractResult extract_archive(const std::string& archive_path, const std::string& extraction_dir,
                              const std::atomic<int>* stop_signal) {
  OpenedArchive archive = open_archive(archive_path);
  if (archive.handle == nullptr) return ExtractResult::kArchiveNotOpened;
  int dir_fd = open_extraction_directory(extraction_dir);
  if (dir_fd == -1) {
    unzClose(archive.handle);
    return ExtractResult::kDirectoryNotEntered;
  }
  ExtractResult result = extract_listed_entries(archive, dir_fd, stop_signal);
  close(dir_fd);
  unzClose(archive.handle);
  return result;
}
