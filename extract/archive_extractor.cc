#include "extract/archive_extractor.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "extract/archive_file.h"
#include "extract/entry_extraction.h"
#include "extract/entry_list.h"
#include "extract/entry_reports.h"
#include "extract/extraction_plan.h"
#include "extract/extraction_settings.h"
#include "extract/threads.h"

namespace {

// An archive that opened, and the source it opened from.
struct OpenedArchive {
  ArchiveFile file;
  ArchiveSource source;
};

// A descriptor every entry is named relative to; -1 with errno set when the
// directory is missing or may not be searched, as a change into it would
// fail.
int open_extraction_directory(const std::string& extraction_dir) {
  int fd = open(extraction_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd == -1) return -1;
  if (faccessat(fd, ".", X_OK, AT_EACCESS) == 0) return fd;
  int error = errno;
  close(fd);
  errno = error;
  return -1;
}

// One worker for colliding names and small archives; else one per CPU the
// process may run on, up to the limit, never more than there are entries.
unsigned worker_count(const ExtractionPlan& plan, const ExtractionSettings& settings) {
  if (plan.names_collide || plan.entry_count < 2) return 1;
  if (plan.total_size < settings.parallel_min_bytes &&
      plan.entry_count < settings.parallel_min_entries) {
    return 1;
  }
  unsigned workers = settings.workers != 0 ? settings.workers
                                           : thread_budget();
  return static_cast<unsigned>(std::min<size_t>(workers, plan.entry_count));
}

// What every worker reads, and where they meet.
struct SharedRun {
  const std::vector<ListedEntry>& entries;
  const ExtractionPlan& plan;
  EntryReports reports;
  std::atomic<size_t> next_share{0};
  ExtractionReport* report = nullptr;  // told of each entry done, when not null
};

// The entry at index, or its failure known ahead.
EntryOutcome run_entry(EntryWorker& worker, const SharedRun& run, size_t index,
                       std::string& messages) {
  const ExtractionPlan& plan = run.plan;
  const ListedEntry& listed = run.entries[index];
  const EntryVerdict& verdict = plan.verdicts[index];
  bool fails_ahead = plan.failure != PlannedFailure::kNone && index + 1 == plan.entry_count;
  if (!fails_ahead) return extract_entry(worker, listed, verdict, nullptr, messages);
  if (plan.failure == PlannedFailure::kOutputDirectory) {
    return extract_entry(worker, listed, verdict, &plan.failure_messages, messages);
  }
  messages = plan.failure_messages;
  return EntryOutcome::kFailed;
}

// Takes the next share in archive order and goes through its entries in
// order, until none is left, an entry before the next one has failed, or
// the stop signal came.
void work_through_entries(EntryWorker& worker, SharedRun& run) {
  const std::vector<size_t>& starts = run.plan.share_starts;
  for (;;) {
    size_t share = run.next_share.fetch_add(1);
    if (share >= starts.size()) return;
    size_t end = share + 1 < starts.size() ? starts[share + 1] : run.plan.entry_count;
    for (size_t index = starts[share]; index < end; ++index) {
      if (run.reports.halted_before(index) || stop_requested(worker.stop_signal)) return;
      std::string messages;
      EntryOutcome outcome = run_entry(worker, run, index, messages);
      run.reports.finish(index, outcome, std::move(messages));
      ZPOS64_T size = run.entries[index].uncompressed_size;
      if (run.report != nullptr && size != kZip64SizePlaceholder) {
        run.report->unpacked_bytes += size;
      }
    }
  }
}

// A worker's own handle (the first one borrows the listing's), buffer and
// decompressor, released with it.
class WorkerSetup {
 public:
  WorkerSetup(const EntryWorker& shape, ArchiveFile own_archive)
      : worker(shape), own_archive_(own_archive.handle),
        buffers_(new (std::nothrow) char[2 * kCopyBufferSize]) {
    if (own_archive_ != nullptr) {
      worker.archive = own_archive_;
      if (worker.archive_span.fd != -1) worker.archive_span = own_archive.span;
    }
    worker.copy_buffer = buffers_.get();
    worker.input_buffer = buffers_ ? buffers_.get() + kCopyBufferSize : nullptr;
    worker.decompressor = libdeflate_alloc_decompressor();
  }
  ~WorkerSetup() {
    if (worker.decompressor != nullptr) libdeflate_free_decompressor(worker.decompressor);
    if (own_archive_ != nullptr) unzClose(own_archive_);
  }
  WorkerSetup(const WorkerSetup&) = delete;
  WorkerSetup& operator=(const WorkerSetup&) = delete;
  bool ready() const { return worker.archive != nullptr && worker.copy_buffer != nullptr &&
                              worker.decompressor != nullptr; }

  EntryWorker worker;
  SharedRun* run = nullptr;
  pthread_t thread{};

 private:
  unzFile own_archive_;
  std::unique_ptr<char[]> buffers_;
};

void* run_worker_thread(void* setup) {
  WorkerSetup& own = *static_cast<WorkerSetup*>(setup);
  work_through_entries(own.worker, *own.run);
  return nullptr;
}

// The first worker runs on the calling thread; each other one on a thread
// of its own with a handle of its own. Whatever cannot be had (a handle, a
// thread) leaves fewer workers, never a failure.
ExtractResult run_workers(const EntryWorker& shape, const ArchiveSource& source, unsigned count,
                          SharedRun& run, FILE* lines) {
  std::vector<std::unique_ptr<WorkerSetup>> setups;
  setups.emplace_back(new (std::nothrow) WorkerSetup(shape, ArchiveFile()));
  if (setups[0] == nullptr || !setups[0]->ready()) {
    std::fprintf(lines, "Error allocating memory\n");
    return ExtractResult::kEntryFailed;
  }
  std::vector<WorkerSetup*> started;
  for (unsigned i = 1; i < count; ++i) {
    ArchiveFile file = open_archive_file(source);
    if (file.handle == nullptr) break;
    setups.emplace_back(new (std::nothrow) WorkerSetup(shape, file));
    WorkerSetup* setup = setups.back().get();
    if (setup == nullptr || !setup->ready()) break;
    setup->run = &run;
    if (pthread_create(&setup->thread, nullptr, run_worker_thread, setup) != 0) break;
    started.push_back(setup);
  }
  work_through_entries(setups[0]->worker, run);
  for (WorkerSetup* setup : started) pthread_join(setup->thread, nullptr);
  return run.reports.result();
}

// What every worker starts from; dir_fd -1 for a check, which writes
// nothing.
EntryWorker worker_shape(const OpenedArchive& archive, const ExtractionPlan& plan, int dir_fd,
                         const std::atomic<int>* stop_signal, const ExtractionSettings& settings,
                         InflateBudget& budget, ExtractionReport* report = nullptr) {
  EntryWorker shape;
  shape.archive = archive.file.handle;
  if (settings.direct_reads) shape.archive_span = archive.file.span;
  shape.dir_fd = dir_fd;
  shape.writes_files = dir_fd != -1;
  shape.stop_signal = stop_signal;
  shape.debug = std::getenv("LODRIN_DEBUG") != nullptr;
  shape.directories_made = plan.directories_made;
  shape.budget = &budget;
  shape.whole_entry_limit = settings.whole_entry_limit;
  shape.piece_threads = settings.workers != 0 ? settings.workers
                                              : thread_budget();
  shape.pages = settings.pages.page != 0 ? settings.pages : read_page_sizes();
  shape.report = report;
  return shape;
}

ExtractResult extract_listed_entries(const OpenedArchive& archive, int dir_fd,
                                     const std::atomic<int>* stop_signal,
                                     const ExtractionSettings& settings, FILE* lines,
                                     ExtractionReport* report) {
  std::vector<ListedEntry> entries;
  if (!list_entries(archive.file, entries, lines)) return ExtractResult::kEntryFailed;
  if (stop_requested(stop_signal)) return ExtractResult::kInterrupted;
  ExtractionPlan plan = plan_extraction(dir_fd, entries);
  InflateBudget budget(settings.inflate_budget);
  EntryWorker shape = worker_shape(archive, plan, dir_fd, stop_signal, settings, budget, report);
  SharedRun run{entries, plan, EntryReports(plan.entry_count, lines)};
  run.report = report;
  return run_workers(shape, archive.source, worker_count(plan, settings), run, lines);
}

// Every entry's data, on the extraction's workers, into no file.
ArchiveCheck check_listed_entries(const OpenedArchive& archive,
                                  const std::atomic<int>* stop_signal,
                                  const ExtractionSettings& settings, FILE* lines) {
  ArchiveCheck check;
  std::vector<ListedEntry> entries;
  check.result = ExtractResult::kEntryFailed;
  if (!list_entries(archive.file, entries, lines)) return check;
  ExtractionPlan plan = plan_check(entries);
  InflateBudget budget(settings.inflate_budget);
  EntryWorker shape = worker_shape(archive, plan, -1, stop_signal, settings, budget);
  SharedRun run{entries, plan, EntryReports(plan.entry_count)};
  check.result = run_workers(shape, archive.source, worker_count(plan, settings), run, lines);
  check.entry_failures = run.reports.failures();
  return check;
}

}  // namespace

ExtractResult extract_archive_with(const ArchiveSource& source, const std::string& extraction_dir,
                                   const std::atomic<int>* stop_signal,
                                   const ExtractionSettings& settings, FILE* lines,
                                   ExtractionReport* report) {
  // Only the archive named: in a staging directory others can write to,
  // any other name may hold what another user planted.
  OpenedArchive archive{open_archive_file(source), source};
  if (archive.file.handle == nullptr) return ExtractResult::kArchiveNotOpened;
  int dir_fd = open_extraction_directory(extraction_dir);
  if (dir_fd == -1) {
    if (report != nullptr) report->directory_error = errno;
    unzClose(archive.file.handle);
    return ExtractResult::kDirectoryNotEntered;
  }
  ExtractResult result =
      extract_listed_entries(archive, dir_fd, stop_signal, settings, lines, report);
  close(dir_fd);
  unzClose(archive.file.handle);
  return result;
}

ArchiveCheck check_archive_with(const ArchiveSource& source, const std::atomic<int>* stop_signal,
                                const ExtractionSettings& settings, FILE* lines) {
  ArchiveFile file = open_archive_file(source);
  if (file.handle == nullptr) return ArchiveCheck();
  ArchiveCheck check = check_listed_entries({file, source}, stop_signal, settings, lines);
  unzClose(file.handle);
  return check;
}

ArchiveCheck check_archive(const ArchiveSource& source, const std::atomic<int>* stop_signal,
                           FILE* lines, const PageSizes& pages) {
  ExtractionSettings settings;
  settings.pages = pages;
  return check_archive_with(source, stop_signal, settings, lines);
}

ExtractResult extract_archive_with(const std::string& archive_path,
                                   const std::string& extraction_dir,
                                   const std::atomic<int>* stop_signal,
                                   const ExtractionSettings& settings) {
  return extract_archive_with(ArchiveSource{archive_path}, extraction_dir, stop_signal, settings,
                              stdout);
}

ExtractResult extract_archive(const std::string& archive_path, const std::string& extraction_dir,
                              const std::atomic<int>* stop_signal) {
  return extract_archive_with(archive_path, extraction_dir, stop_signal, ExtractionSettings());
}

ExtractResult extract_archive(const ArchiveSource& source, const std::string& extraction_dir,
                              const std::atomic<int>* stop_signal, FILE* lines,
                              const PageSizes& pages, ExtractionReport* report) {
  ExtractionSettings settings;
  settings.pages = pages;
  return extract_archive_with(source, extraction_dir, stop_signal, settings, lines, report);
}

bool measure_archive(const ArchiveSource& source, uint64_t block_size, ArchiveNeeds& needs) {
  ArchiveFile file = open_archive_file(source);
  if (file.handle == nullptr) return false;
  // The walk's lines are the extraction's to print.
  char* discarded_text = nullptr;
  size_t discarded_size = 0;
  FILE* discarded = open_memstream(&discarded_text, &discarded_size);
  std::vector<ListedEntry> entries;
  bool listed = discarded != nullptr && list_entries(file, entries, discarded);
  if (discarded != nullptr) std::fclose(discarded);
  std::free(discarded_text);
  unzClose(file.handle);
  if (!listed) return false;
  needs = ArchiveNeeds();
  needs.entries = entries.size();
  for (const ListedEntry& entry : entries) {
    if (entry.uncompressed_size == kZip64SizePlaceholder) continue;
    needs.data_bytes += entry.uncompressed_size;
    if (block_size != 0) {
      needs.bytes += (entry.uncompressed_size + block_size - 1) / block_size * block_size;
    }
  }
  return true;
}
