/*
 * Draws the progress line on stderr from a thread of its own: the constructor decides whether to
 * start it, the thread samples the byte counter that the unpacking advances and redraws, and
 * stop() joins it and wipes the line. The drawn width needs no lock, since the constructor uses it
 * before a started thread can, the thread while it runs, and stop() after the join. The counter is
 * held by reference and must outlive the object.
 */
#include "launcher/unpack_progress.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/printable_text.h"
#include "launcher/decimal_setting.h"

namespace {

constexpr long kDefaultDelayMs = 1000;
// An hour: longer than any unpacking that wants a line at all.
constexpr unsigned long kMostDelayMs = 60 * 60 * 1000;
constexpr long kRedrawMs = 200;

void sleep_ms(long ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&pause, nullptr);
}

// "1.2 of 3.0 GB", in the unit of the total.
std::string amounts(uint64_t done, uint64_t total) {
  const char* unit = "kB";
  double scale = 1e3;
  // Decimal units: with a total of 3,000,000,000 bytes, 1,200,000,000 done reads "1.2 of 3.0 GB".
  if (total >= 1000000000ull) {
    unit = "GB";
    scale = 1e9;
  } else if (total >= 1000000ull) {
    unit = "MB";
    scale = 1e6;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.1f of %.1f %s", static_cast<double>(done) / scale,
                static_cast<double>(total) / scale, unit);
  return text;
}

size_t terminal_width() {
  struct winsize size = {};
  // A width of 0 counts as unknown, which also keeps the subtraction of one column in draw() from
  // wrapping around.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

void write_text(const std::string& text) {
  ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

}  // namespace

bool progress_may_be_shown() {
  if (!isatty(STDERR_FILENO)) return false;
  pid_t foreground = tcgetpgrp(STDERR_FILENO);
  return foreground != -1 && foreground == getpgrp();
}

long progress_delay_ms(const char* setting, FILE* messages) {
  return static_cast<long>(read_decimal_setting(
      {"LODRIN_PROGRESS_AFTER_MS", setting, kMostDelayMs, kDefaultDelayMs, "milliseconds", "ms"},
      messages));
}

UnpackProgress::UnpackProgress(const std::string& package_name, uint64_t total,
                               const std::atomic<uint64_t>& done, long after_ms)
    : package_name_(printable_text(package_name)), total_(total), done_(done), after_ms_(after_ms) {
  // A total of 0 would be a division by zero in draw().
  if (total_ == 0 || !progress_may_be_shown()) return;
  // Without a delay the line shows at once, however short the unpacking.
  if (after_ms_ <= 0) draw();
  running_ = thread_.start(showing_);
  // Without a running thread stop() returns early, so a line drawn just above has to go here.
  if (!running_) erase();
}

void UnpackProgress::show_until_stopped() {
  // Slept in 10 ms steps, so that stop() need not sit out the whole delay in its join.
  for (long waited = 0; waited < after_ms_ && !stopping_.load(); waited += 10) sleep_ms(10);
  while (!stopping_.load()) {
    // The terminal may have been given to another group meanwhile.
    if (progress_may_be_shown()) draw();
    for (long waited = 0; waited < kRedrawMs && !stopping_.load(); waited += 10) sleep_ms(10);
  }
}

void UnpackProgress::draw() {
  uint64_t done = done_.load();
  if (done > total_) done = total_;
  char percent[16];
  std::snprintf(percent, sizeof percent, " (%d%%)", static_cast<int>(done * 100 / total_));
  std::string line = "Unpacking " + package_name_ + ": " + amounts(done, total_) + percent;
  // One column short of the width, so that the terminal does not wrap.
  size_t width = terminal_width() - 1;
  if (line.size() > width) line.resize(width);
  std::string text = "\r" + line;
  // Blanks cover what a longer earlier line left behind: 40 characters after a widest of 46 get 6
  // spaces.
  if (line.size() < drawn_width_) text += std::string(drawn_width_ - line.size(), ' ');
  write_text(text);
  drawn_width_ = std::max(drawn_width_, line.size());
}

void UnpackProgress::erase() {
  if (drawn_width_ == 0) return;
  write_text("\r" + std::string(drawn_width_, ' ') + "\r");
  drawn_width_ = 0;
}

void UnpackProgress::stop() {
  if (!running_) return;
  stopping_.store(true);
  // Joined before erasing, or a last draw() could put the line back.
  thread_.join();
  running_ = false;
  erase();
}
