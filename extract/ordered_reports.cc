/*
 * Takes in each entry's outcome from workers that finish in any order and writes their lines in
 * archive order. finish() stores a report under the mutex, then print_ready() moves a cursor over
 * the finished reports in a row and stops for good at one that did not end well. Without a stream
 * nothing is printed, and the stored reports give the result.
 */
#include "extract/ordered_reports.h"

#include <cstdio>

EntryReports::EntryReports(size_t entry_count, FILE* lines)
    : reports_(entry_count), lines_(lines) {}

EntryReports::EntryReports(size_t entry_count) : reports_(entry_count), lines_(nullptr) {}

EntryReports::~EntryReports() { pthread_mutex_destroy(&mutex_); }

void EntryReports::finish(size_t index, EntryOutcome outcome, std::string messages) {
  if (outcome != EntryOutcome::kHandled) {
    size_t first = first_halting_.load();
    // A failed exchange reloads first, so the loop ends once this index or a lower one stands:
    // after 7, entry 3 lowers it to 3, and 9 then changes nothing.
    while (index < first && !first_halting_.compare_exchange_weak(first, index)) {
    }
  }
  pthread_mutex_lock(&mutex_);
  Report& report = reports_[index];
  report.finished = true;
  report.outcome = outcome;
  report.messages = std::move(messages);
  print_ready();
  pthread_mutex_unlock(&mutex_);
}

void EntryReports::print_ready() {
  while (lines_ != nullptr && !deciding_found_ && next_to_print_ < reports_.size() &&
         reports_[next_to_print_].finished) {
    Report& report = reports_[next_to_print_];
    std::fputs(report.messages.c_str(), lines_);
    // The swap gives the buffer back at once, where clear() may keep its capacity.
    std::string().swap(report.messages);
    if (report.outcome != EntryOutcome::kHandled) {
      deciding_found_ = true;
      deciding_outcome_ = report.outcome;
      return;
    }
    ++next_to_print_;
  }
}

ExtractResult EntryReports::result() const {
  if (lines_ == nullptr) return check_result();
  if (deciding_found_) {
    return deciding_outcome_ == EntryOutcome::kInterrupted ? ExtractResult::kInterrupted
                                                          : ExtractResult::kEntryFailed;
  }
  // With no deciding entry, a cursor short of the end stands at an entry that never finished.
  return next_to_print_ == reports_.size() ? ExtractResult::kDone : ExtractResult::kInterrupted;
}

ExtractResult EntryReports::check_result() const {
  bool failed = false;
  for (const Report& report : reports_) {
    // This outweighs any failure, even one already met in the loop.
    if (!report.finished || report.outcome == EntryOutcome::kInterrupted) {
      return ExtractResult::kInterrupted;
    }
    if (report.outcome == EntryOutcome::kFailed) failed = true;
  }
  return failed ? ExtractResult::kEntryFailed : ExtractResult::kDone;
}

std::vector<std::string> EntryReports::failures() const {
  std::vector<std::string> lines;
  for (const Report& report : reports_) {
    lines.push_back(report.outcome == EntryOutcome::kFailed ? report.messages : std::string());
  }
  return lines;
}
