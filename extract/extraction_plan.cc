#include "extract/extraction_plan.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "base/printable_text.h"
#include "base/threads.h"
#include "extract/entry_names.h"
#include "extract/route_choice.h"

namespace {

// The first name too long fails its entry ahead; nothing after it starts.
// Only the part handed over is known, so it is reported like an output.
void fail_at_name_too_long(const std::vector<ListedEntry>& entries, ExtractionPlan& plan) {
  for (size_t i = 0; i < entries.size(); ++i) {
    PlannedEntry& planned = plan.entries[i];
    if (planned.verdict.reason != VerdictReason::kNameTooLong) continue;
    plan.entry_count = i + 1;
    planned.route = Route::kFailsAhead;
    plan.failure_lines = "error opening " + printable_text(entries[i].name) + "\n";
    return;
  }
}

// Nothing starts, in a run or a check, when an entry refuses the archive:
// the run's line is the first such entry's.
bool plan_refusal(const std::vector<ListedEntry>& entries, ExtractionPlan& plan) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!refuses_archive(plan.entries[i].verdict)) continue;
    plan.refused = true;
    plan.entry_count = 0;
    plan.failure_lines = describe_refusal(entries, i, plan.entries[i].verdict);
    return true;
  }
  return false;
}

// A share ends where the directory changes, or before it would hold more
// than this; a larger entry is a share of its own.
constexpr unsigned long long kShareBytes = 4ull << 20;
constexpr size_t kShareEntries = 1024;

std::vector<size_t> plan_shares(const std::vector<ListedEntry>& entries, size_t count) {
  std::vector<size_t> starts;
  unsigned long long bytes = 0;
  for (size_t i = 0; i < count; ++i) {
    const ListedEntry& entry = entries[i];
    unsigned long long size =
        entry.uncompressed_size != kZip64SizePlaceholder ? entry.uncompressed_size : 0;
    bool new_share = starts.empty() || bytes + size > kShareBytes ||
                     i - starts.back() >= kShareEntries ||
                     file_system_directory(entry.name) !=
                         file_system_directory(entries[i - 1].name);
    if (new_share) {
      starts.push_back(i);
      bytes = 0;
    }
    bytes += size;
  }
  return starts;
}

// One worker for colliding names and small archives; else as many as the
// settings allow, never more than there are entries.
unsigned plan_workers(const ExtractionPlan& plan, const ExtractionSettings& settings,
                      unsigned most_workers) {
  if (plan.names_collide || plan.entry_count < 2) return 1;
  if (plan.total_size < settings.parallel_min_bytes &&
      plan.entry_count < settings.parallel_min_entries) {
    return 1;
  }
  return static_cast<unsigned>(std::min<size_t>(most_workers, plan.entry_count));
}

// Where an entry's data starts: its extent ends with it.
uint64_t zstd_data_start(const ListedEntry& entry, const EntryExtent& extent) {
  if (extent.end == extent.start || extent.end - extent.start < entry.compressed_size) {
    return kNoLocalHeader;
  }
  return extent.end - entry.compressed_size;
}

// The route of each entry that may start. A whole-entry buffer larger than
// the budget streams; the others take their bytes out of it as they run,
// and one that finds too few left streams then.
void plan_routes(const ArchiveFile& file, const std::vector<ListedEntry>& entries,
                 const std::vector<EntryExtent>& extents, const ExtractionSettings& settings,
                 ExtractionPlan& plan) {
  RouteLimits limits;
  limits.direct_reads = settings.direct_reads;
  limits.whole_entry_limit = settings.whole_entry_limit;
  limits.buffer_budget = settings.inflate_budget;
  limits.pages = settings.pages;
  for (size_t i = 0; i < plan.entry_count; ++i) {
    const ListedEntry& entry = entries[i];
    PlannedEntry& planned = plan.entries[i];
    if (planned.route == Route::kFailsAhead) continue;
    if (is_directory_entry(entry.name)) {
      planned.route = Route::kDirectory;
      continue;
    }
    PieceIndex pieces;
    PieceIndexRead index = may_be_pieced(entry, limits) ? read_piece_index(file, entry, pieces)
                                                        : PieceIndexRead::kNone;
    bool pieced = index == PieceIndexRead::kFits;
    bool zstd = entry.compression_method == kMethodZstd;
    // Zstandard data is whole frames, with or without an index that fits.
    planned.route = index == PieceIndexRead::kUnfit && !zstd
                        ? Route::kLibrary
                        : plan_data_route(entry, pieced ? &pieces : nullptr, limits,
                                          planned.buffer_size);
    if (zstd) planned.zstd_data = zstd_data_start(entry, extents[i]);
    planned.opens_raw = planned.route != Route::kLibrary;
    if (planned.route == Route::kPieced) {
      planned.pieces = plan.piece_indexes.size();
      plan.piece_indexes.push_back(std::move(pieces));
    }
    // Its data is still opened, as for any file, before its output is refused.
    if (planned.verdict.reason == VerdictReason::kUnsafeName) planned.route = Route::kFailsAtOutput;
  }
}

}  // namespace

ExtractionPlan plan_extraction(const ArchiveFile& file, const std::vector<ListedEntry>& entries,
                               const ExtractionSettings& settings, unsigned most_workers) {
  ExtractionPlan plan;
  plan.entry_count = entries.size();
  // Names up to the first one too long: nothing after it starts.
  std::vector<const std::string*> names;
  for (const ListedEntry& entry : entries) {
    if (is_entry_name_too_long(entry.stored_name_length)) break;
    if (!is_unsafe_entry_name(entry.name.c_str())) names.push_back(&entry.name);
  }
  bool collide = names_collide(names);
  std::vector<EntryVerdict> verdicts = judge_entries(entries, collide);
  std::vector<EntryExtent> extents = read_entry_extents(file, entries);
  std::vector<EntryVerdict> refusals = judge_refusals(entries, extents);
  plan.entries.resize(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    plan.entries[i].verdict = refuses_archive(refusals[i]) ? refusals[i] : verdicts[i];
  }
  if (plan_refusal(entries, plan)) return plan;
  // A check reads every entry, fails none ahead and needs no order.
  if (settings.writes_files) {
    plan.names_collide = collide;
    fail_at_name_too_long(entries, plan);
    plan.directories_ahead = !collide;
  }
  for (size_t i = 0; i < plan.entry_count; ++i) {
    if (entries[i].uncompressed_size != kZip64SizePlaceholder) {
      plan.total_size += entries[i].uncompressed_size;
    }
  }
  plan.workers = plan_workers(plan, settings, most_workers);
  plan_routes(file, entries, extents, settings, plan);
  plan.share_starts = plan_shares(entries, plan.entry_count);
  return plan;
}

ArchivePlan read_archive_plan(const ArchiveSource& source) {
  ArchivePlan result;
  static_cast<ListedArchive&>(result) = list_archive(source);
  if (!result.listed) return result;
  // Planned as a check plans, on as many workers as it takes, so that a
  // check reuses this plan instead of reading every local header again.
  ExtractionSettings settings;
  settings.pages = read_page_sizes();
  settings.writes_files = false;
  result.plan = plan_extraction(result.file, result.entries, settings, thread_budget());
  return result;
}
