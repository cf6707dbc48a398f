#include "extract/archive_extractor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <vector>

#include "base/memory_lines.h"
#include "base/saturating.h"
#include "base/threads.h"
#include "extract/archive_file.h"
#include "extract/entry_writer.h"
#include "extract/extraction_plan.h"
#include "extract/extraction_settings.h"
#include "extract/listed_archive.h"
#include "extract/ordered_reports.h"
#include "extract/plan_directories.h"
#include "extract/piece_inflation.h"

namespace {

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
  BufferBudget buffer_budget;  // settings.inflate_budget
  std::atomic<size_t> next_share{0};
  // Workers that take entries yet to come; the others take pieces only.
  std::atomic<int> entry_seats{1};
  PieceBoard pieces{};
  ExtractionReport* report = nullptr;  // told of each entry done, when not null
};

// Takes the next share in archive order and goes through its entries in
// order, until none is left, an entry before the next one has failed, or
// the stop signal came. Between entries it takes pieces that others posted.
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
      ZPOS64_T size = run.entries[index].uncompressed_size;
      EntryCount count(run.report != nullptr ? &run.report->unpacked_bytes : nullptr,
                       size != kZip64SizePlaceholder ? size : 0);
      worker.count = &count;
      EntryOutcome outcome =
          extract_entry(worker, run.plan, index, run.entries[index], worker.lines->file());
      worker.count = nullptr;
      run.reports.finish(index, outcome, worker.lines->take());
      count.finish();
      run.pieces.help_now(*worker.piece_hand);
    }
  }
}

// A worker's own handle (the first one borrows the listing's), buffers and
// decompressor, released with it.
class WorkerSetup {
 public:
  WorkerSetup(const EntryWorker& shape, ArchiveFile own_archive)
      : worker(shape), own_archive_(own_archive.handle),
        buffers_(new (std::nothrow) char[2 * kCopyBufferSize]),
        piece_hand_(libdeflate_alloc_decompressor(), shape.pages) {
    if (own_archive_ != nullptr) {
      worker.archive = own_archive;
    }
    worker.copy_buffer = buffers_.get();
    worker.input_buffer = buffers_ ? buffers_.get() + kCopyBufferSize : nullptr;
    worker.decompressor = piece_hand_.decompressor();
    worker.piece_hand = &piece_hand_;
    worker.lines = &lines_;
  }
  ~WorkerSetup() {
    if (worker.decompressor != nullptr) libdeflate_free_decompressor(worker.decompressor);
    if (own_archive_ != nullptr) unzClose(own_archive_);
  }
  WorkerSetup(const WorkerSetup&) = delete;
  WorkerSetup& operator=(const WorkerSetup&) = delete;
  bool ready() const {
    return worker.archive.handle != nullptr && worker.copy_buffer != nullptr &&
           worker.decompressor != nullptr && lines_.file() != nullptr;
  }

  EntryWorker worker;

 private:
  unzFile own_archive_;
  std::unique_ptr<char[]> buffers_;
  PieceHand piece_hand_;
  MemoryLines lines_;
};

// Entries while the worker has a seat and some are left, then pieces until
// no worker has entries left.
void run_worker(EntryWorker& worker, SharedRun& run) {
  run.pieces.worker_started();
  if (run.entry_seats.fetch_sub(1) > 0) work_through_entries(worker, run);
  run.pieces.worker_finished();
  run.pieces.help_until_done(*worker.piece_hand);
}

// The plan's workers take the entries. A pieced entry keeps every thread
// the settings allow busy, even where one worker takes all the entries.
unsigned thread_count(const ExtractionPlan& plan, const ExtractionSettings& settings) {
  if (plan.piece_indexes.empty()) return plan.workers;
  return std::max(plan.workers, settings.workers);
}

// The calling thread is a worker with the listing's handle; each other one
// runs on a thread of its own with a handle of its own. Whatever cannot be
// had (a handle, memory, a thread) leaves fewer workers, never a failure.
ExtractResult run_workers(const EntryWorker& shape, const ArchiveSource& source,
                          unsigned threads, SharedRun& run, FILE* messages) {
  WorkerSetup first(shape, ArchiveFile());
  if (!first.ready()) {
    std::fprintf(messages, "Error allocating memory\n");
    return ExtractResult::kEntryFailed;
  }
  run.entry_seats.store(static_cast<int>(run.plan.workers));
  auto other_worker = [&shape, &source, &run] {
    ArchiveFile file = open_archive_file(source);
    if (file.handle == nullptr) return;
    WorkerSetup own(shape, file);
    if (own.ready()) run_worker(own.worker, run);
  };
  ThreadGroup others;
  for (unsigned i = 1; i < threads && others.start(other_worker); ++i) {
  }
  run_worker(first.worker, run);
  others.join();
  return run.reports.result();
}

// What every worker starts from; dir_fd -1 for a check, which writes
// nothing.
EntryWorker worker_shape(const ListedArchive& archive, int dir_fd,
                         const ExtractionSettings& settings, SharedRun& run,
                         ExtractionReport* report) {
  EntryWorker shape;
  shape.archive = archive.file;
  shape.dir_fd = dir_fd;
  shape.writes_files = settings.writes_files;
  shape.stop_signal = settings.stop_signal;
  shape.debug = settings.debug;
  shape.pages = settings.pages;
  shape.piece_board = &run.pieces;
  shape.buffer_budget = &run.buffer_budget;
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

// Nothing of the archive is read: a run prints the plan's line, a check
// leaves every entry's data unjudged, as the verdicts say it all.
ExtractResult end_refused(const std::vector<ListedEntry>& entries, const ExtractionPlan& plan,
                          const ExtractionSettings& settings, FILE* messages,
                          ExtractionReport* report) {
  if (settings.writes_files) {
    std::fwrite(plan.failure_lines.data(), 1, plan.failure_lines.size(), messages);
  } else if (report != nullptr) {
    report->entry_failures.assign(entries.size(), std::string());
  }
  return ExtractResult::kEntryFailed;
}

// Plans the listed entries, unless a check's plan is given, makes the
// planned directories and runs the entries on the workers.
ExtractResult extract_listed_entries(const ListedArchive& archive, int dir_fd,
                                     const ExtractionSettings& settings, FILE* messages,
                                     ExtractionReport* report) {
  ExtractionSettings own = settled(settings);
  ExtractionPlan planned;
  const bool reused = own.planned != nullptr && !own.writes_files && own.planned->listed;
  if (!reused) {
    // The listing's lines, where the extraction once listed for itself.
    std::fwrite(archive.listing_failure.data(), 1, archive.listing_failure.size(), messages);
    if (!archive.listed) return ExtractResult::kEntryFailed;
    if (stop_requested(settings.stop_signal)) return ExtractResult::kInterrupted;
    planned = plan_extraction(archive.file, archive.entries, own, own.workers);
  }
  const std::vector<ListedEntry>& entries = reused ? own.planned->entries : archive.entries;
  const ExtractionPlan& plan = reused ? own.planned->plan : planned;
  if (plan.refused) return end_refused(entries, plan, own, messages, report);
  // A run plans for itself: its plan is its own to mark.
  if (own.writes_files) make_planned_directories(dir_fd, archive.entries, planned);
  // A check holds every entry's lines for the report instead.
  FILE* printed = own.writes_files ? messages : nullptr;
  SharedRun run{entries, plan, EntryReports(plan.entry_count, printed),
                BufferBudget(own.inflate_budget)};
  run.report = report;
  EntryWorker shape = worker_shape(archive, dir_fd, own, run, report);
  ExtractResult result = run_workers(shape, archive.source, thread_count(plan, own), run, messages);
  if (!own.writes_files && report != nullptr) report->entry_failures = run.reports.failures();
  return result;
}

}  // namespace

ExtractResult extract_archive(const ArchiveSource& source, const std::string& extraction_dir,
                              const ExtractionSettings& settings, FILE* messages,
                              ExtractionReport* report) {
  // Only the archive named: in a staging directory others can write to,
  // any other name may hold what another user planted.
  return extract_archive(list_archive(source), extraction_dir, settings, messages, report);
}

ExtractResult extract_archive(const ListedArchive& archive, const std::string& extraction_dir,
                              const ExtractionSettings& settings, FILE* messages,
                              ExtractionReport* report) {
  if (!archive.opened) return ExtractResult::kArchiveNotOpened;
  int dir_fd = -1;
  if (settings.writes_files && (dir_fd = open_extraction_directory(extraction_dir)) == -1) {
    if (report != nullptr) report->directory_error = errno;
    return ExtractResult::kDirectoryNotEntered;
  }
  ExtractResult result = extract_listed_entries(archive, dir_fd, settings, messages, report);
  if (dir_fd != -1) close(dir_fd);
  return result;
}

bool measure_archive(const ArchiveSource& source, uint64_t block_size, ArchiveNeeds& needs) {
  return measure_archive(list_archive(source), block_size, needs);
}

bool measure_archive(const ListedArchive& archive, uint64_t block_size, ArchiveNeeds& needs) {
  if (!archive.opened) return false;
  needs = ArchiveNeeds();
  needs.refused = archive.listed && is_archive_refused(archive.file, archive.entries);
  if (needs.refused) return true;
  return measure_listed_sizes(archive, block_size, needs);
}

bool measure_listed_sizes(const ListedArchive& archive, uint64_t block_size, ArchiveNeeds& needs) {
  needs = ArchiveNeeds();
  if (!archive.listed) return false;
  needs.entries = archive.entries.size();
  for (const ListedEntry& entry : archive.entries) {
    // A placeholder size is written until the data ends, which the library
    // stops at the placeholder's value: the most it may write.
    uint64_t size = entry.uncompressed_size;
    if (size != kZip64SizePlaceholder) needs.data_bytes = saturated_sum(needs.data_bytes, size);
    if (block_size != 0) {
      uint64_t blocks = size / block_size + (size % block_size != 0 ? 1 : 0);
      uint64_t most = UINT64_MAX / block_size;
      needs.bytes = saturated_sum(needs.bytes, blocks <= most ? blocks * block_size : UINT64_MAX);
    }
  }
  return true;
}
