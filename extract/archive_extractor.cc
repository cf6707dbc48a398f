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

// What every worker reads, and where they meet.
struct SharedRun {
  const std::vector<ListedEntry>& entries;
  const ExtractionPlan& plan;
  EntryReports reports;
  std::atomic<size_t> next_share{0};
  ExtractionReport* report = nullptr;  // told of each entry done, when not null
};

// Takes the next share in archive order and goes through its entries in
// order, until none is left, an entry before the next one has failed, or
// the stop signal came.
void work_through_entries(EntryWorker& worker, SharedRun& run) {
  const std::vector<size_t>& starts = run.plan.share_starts;
  for (;;) {
    size_t share = run.next_share.fetch_add(1);
    if (share >= starts.size()) return;
    // The directory step may have ended the plan early.
    size_t end = std::min(share + 1 < starts.size() ? starts[share + 1] : run.plan.entry_count,
                          run.plan.entry_count);
    for (size_t index = starts[share]; index < end; ++index) {
      if (run.reports.halted_before(index) || stop_requested(worker.stop_signal)) return;
      std::string messages;
      EntryOutcome outcome = extract_entry(worker, run.plan, index, run.entries[index], messages);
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
      worker.archive = own_archive;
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
  bool ready() const { return worker.archive.handle != nullptr && worker.copy_buffer != nullptr &&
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
EntryWorker worker_shape(const OpenedArchive& archive, int dir_fd,
                         const ExtractionSettings& settings, ExtractionReport* report) {
  EntryWorker shape;
  shape.archive = archive.file;
  shape.direct_reads = settings.direct_reads;
  shape.dir_fd = dir_fd;
  shape.writes_files = settings.writes_files;
  shape.stop_signal = settings.stop_signal;
  shape.debug = settings.debug;
  shape.piece_threads = settings.workers;
  shape.pages = settings.pages;
  shape.report = report;
  return shape;
}

// The settings as the plan and the workers take them: the system's pages
// filled in, and the workers the CPUs allow.
ExtractionSettings settled(const ExtractionSettings& settings) {
  ExtractionSettings own = settings;
  if (own.pages.page == 0) own.pages = read_page_sizes();
  if (own.workers == 0) own.workers = thread_budget();
  return own;
}

// Lists the entries, plans them, makes the planned directories and runs
// the entries on the workers.
ExtractResult extract_listed_entries(const OpenedArchive& archive, int dir_fd,
                                     const ExtractionSettings& settings, FILE* messages,
                                     ExtractionReport* report) {
  std::vector<ListedEntry> entries;
  if (!list_entries(archive.file, entries, messages)) return ExtractResult::kEntryFailed;
  if (stop_requested(settings.stop_signal)) return ExtractResult::kInterrupted;
  ExtractionSettings own = settled(settings);
  ExtractionPlan plan = plan_extraction(archive.file, entries, own, own.workers);
  if (own.writes_files) make_planned_directories(dir_fd, entries, plan);
  EntryWorker shape = worker_shape(archive, dir_fd, own, report);
  // A check holds every entry's lines for the report instead.
  SharedRun run{entries, plan, EntryReports(plan.entry_count, own.writes_files ? messages : nullptr)};
  run.report = report;
  ExtractResult result = run_workers(shape, archive.source, plan.workers, run, messages);
  if (!own.writes_files && report != nullptr) report->entry_failures = run.reports.failures();
  return result;
}

}  // namespace

ExtractResult extract_archive(const ArchiveSource& source, const std::string& extraction_dir,
                              const ExtractionSettings& settings, FILE* messages,
                              ExtractionReport* report) {
  // Only the archive named: in a staging directory others can write to,
  // any other name may hold what another user planted.
  OpenedArchive archive{open_archive_file(source), source};
  if (archive.file.handle == nullptr) return ExtractResult::kArchiveNotOpened;
  int dir_fd = -1;
  if (settings.writes_files && (dir_fd = open_extraction_directory(extraction_dir)) == -1) {
    if (report != nullptr) report->directory_error = errno;
    unzClose(archive.file.handle);
    return ExtractResult::kDirectoryNotEntered;
  }
  ExtractResult result = extract_listed_entries(archive, dir_fd, settings, messages, report);
  if (dir_fd != -1) close(dir_fd);
  unzClose(archive.file.handle);
  return result;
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
