// Shared by the extractor's tests: an extraction in a forked child with its
// output captured, and archives made with Python's zipfile.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract/archive_extractor.h"
#include "extract/extraction_plan.h"
#include "tests/test_support.h"

struct ChildSetup {
  bool debug = false;         // LODRIN_DEBUG set, to the empty value
  mode_t umask_value = 022;
  long file_size_limit = -1;  // bytes; SIGXFSZ is ignored when set
  bool as_nobody = false;     // drops to the unprivileged user first
};

struct ChildRun {
  int status = -1;        // exit code, or 128 + signal number
  bool returned = false;  // the body returned (did not end the process)
  ExtractResult result = ExtractResult::kDone;  // what it returned
  std::string out;        // standard output, byte for byte
};

constexpr uid_t kNobody = 65534;

// Runs body in a forked child, so that its umask, environment, limits and
// user never reach the test process.
inline ChildRun run_in_child(const std::function<ExtractResult()>& body,
                             const ChildSetup& setup = {}) {
  TempDir capture;
  std::string out_path = capture / "out";
  int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int result_pipe[2];
  if (out_fd < 0 || pipe(result_pipe) != 0) std::abort();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(result_pipe[0]);
    dup2(out_fd, 1);
    umask(setup.umask_value);
    if (setup.as_nobody && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(121);
    if (setup.debug) setenv("LODRIN_DEBUG", "", 1);
    else unsetenv("LODRIN_DEBUG");
    if (setup.file_size_limit >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {static_cast<rlim_t>(setup.file_size_limit),
                             static_cast<rlim_t>(setup.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    ExtractResult result = body();
    std::fflush(stdout);
    if (write(result_pipe[1], &result, sizeof result) != sizeof result) _exit(120);
    _exit(0);
  }
  close(out_fd);
  close(result_pipe[1]);
  ChildRun run;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid) {
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  run.returned = read(result_pipe[0], &run.result, sizeof run.result) == sizeof run.result;
  close(result_pipe[0]);
  run.out = read_file(out_path);
  return run;
}

// The launcher's extraction of the archive at path into dir, its lines on
// stdout, with LODRIN_DEBUG read as the main flow reads it.
inline ExtractResult extract_archive_at(const std::string& archive, const std::string& dir,
                                        ExtractionSettings settings = {},
                                        const std::atomic<int>* stop_signal = nullptr) {
  settings.debug = std::getenv("LODRIN_DEBUG") != nullptr;
  settings.stop_signal = stop_signal;
  return extract_archive(ArchiveSource{archive}, dir, settings, stdout);
}

// One way through an archive, for tests that take every way in turn.
struct Way {
  const char* label;
  ExtractionSettings settings;
};

// These workers and whole-entry limit, on archives of any size (no least
// size or count for working in parallel), and this inflation budget.
inline ExtractionSettings settings_with(unsigned workers, size_t whole_entry_limit,
                                        size_t inflate_budget = 24u << 20) {
  ExtractionSettings settings;
  settings.workers = workers;
  settings.parallel_min_bytes = 0;
  settings.parallel_min_entries = 0;
  settings.whole_entry_limit = whole_entry_limit;
  settings.inflate_budget = inflate_budget;
  return settings;
}

// One worker, the library reading and inflating every entry.
inline ExtractionSettings library_way() {
  ExtractionSettings settings = settings_with(1, 0);
  settings.direct_reads = false;
  return settings;
}

// An entry's verdict as a test expects the plan to give it.
struct ExpectedVerdict {
  Verdict verdict;
  VerdictReason reason;
  size_t other;  // the entry its reason names, or 0
};

constexpr ExpectedVerdict kWritten = {Verdict::kWritten, VerdictReason::kNone, 0};

inline ExpectedVerdict fails_run(VerdictReason reason, size_t other = 0) {
  return {Verdict::kFailsRun, reason, other};
}

// The archive was listed, and its plan gives these verdicts in order.
inline void expect_verdicts(const ArchivePlan& read, const std::vector<ExpectedVerdict>& expected) {
  ASSERT_TRUE(read.listed) << read.listing_failure;
  ASSERT_EQ(read.plan.entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const EntryVerdict& verdict = read.plan.entries[i].verdict;
    EXPECT_EQ(verdict.verdict, expected[i].verdict) << i;
    EXPECT_EQ(verdict.reason, expected[i].reason) << i;
    EXPECT_EQ(verdict.other, expected[i].other) << i;
  }
}

// A check of the archive at path with these settings: its result and the
// lines of each entry that failed.
struct ArchiveCheck {
  ExtractResult result = ExtractResult::kArchiveNotOpened;
  std::vector<std::string> entry_failures;
};

inline ArchiveCheck check_archive_at(const std::string& archive, ExtractionSettings settings) {
  settings.writes_files = false;
  ExtractionReport report;
  ArchiveCheck check;
  check.result = extract_archive(ArchiveSource{archive}, std::string(), settings, stdout, &report);
  check.entry_failures = report.entry_failures;
  return check;
}

inline ChildRun extract(const std::string& archive, const std::string& dir,
                        const ChildSetup& setup = {}) {
  return run_in_child([&] { return extract_archive_at(archive, dir); }, setup);
}

inline ChildSetup with_debug() {
  ChildSetup setup;
  setup.debug = true;
  return setup;
}

// Helpers for Python's zipfile: add(name, data, method, mode, date, system,
// dos) writes one entry; mode is the whole st_mode that goes into the upper
// half of the external attributes, dos the MS-DOS attributes of the lower.
const char kPythonPrelude[] = R"(import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w')
def add(name, data=b'', method=zipfile.ZIP_STORED, mode=0o100644,
        date=(2020, 5, 17, 10, 20, 30), system=3, dos=0):
    info = zipfile.ZipInfo(name, date)
    info.compress_type = method
    info.create_system = system
    info.external_attr = (mode << 16) | dos
    z.writestr(info, data)
)";

inline void python_zip(const std::string& archive, const std::string& body) {
  std::string script = archive + ".py";
  write_file(script, std::string(kPythonPrelude) + body + "\nz.close()\n");
  run_shell("python3 '" + script + "' '" + archive + "'");
}

// Flips one bit in the first byte of the only occurrence of text.
inline void flip_byte_of(const std::string& path, const std::string& text) {
  std::string bytes = read_file(path);
  size_t at = bytes.find(text);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(bytes.find(text, at + 1), std::string::npos);
  bytes[at] ^= 1;
  write_file(path, bytes);
}
