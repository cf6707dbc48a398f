// Shared pieces of the tests: scratch directories, files, running programs
// and making packages around the real launcher.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/package_writer.h"

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A fresh directory on /dev/shm, where there is one, else under /tmp;
// removed at the end. A loaded disk may take a minute to make or remove
// thousands of files or directories.
class MemoryDir {
 public:
  MemoryDir();
  ~MemoryDir();
  MemoryDir(const MemoryDir&) = delete;
  MemoryDir& operator=(const MemoryDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct ProcessResult {
  std::string out;
  std::string err;
  int status = -1;  // exit code, or 128 + signal number
  int end_signal = 0;  // the signal that killed it, or 0 when it exited
};

struct ProcessOptions {
  std::string cwd;                               // empty: the test's own
  std::map<std::string, std::string> set_env;    // added or replaced
  std::vector<std::string> unset_env;
  long file_size_limit = -1;  // bytes; SIGXFSZ is ignored when set
  int umask = -1;             // the file mode creation mask, when set
  bool as_nobody = false;     // drops to user and group nobody (needs root)
  // The process's stdout instead of a capture (out stays empty); kClosedStdout
  // starts it with descriptor 1 closed.
  int stdout_fd = -1;
};

constexpr int kClosedStdout = -2;

// The ids the unprivileged runs take.
constexpr unsigned kNobodyId = 65534;

// Runs argv[0] with its words, standard input closed, and collects what it
// wrote and how it ended.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The same, started without waiting, so that a test can act on it while it
// runs; finish() waits for it.
class StartedProcess {
 public:
  explicit StartedProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
  ~StartedProcess();  // kills it when it was not finished
  pid_t pid() const { return pid_; }
  std::string err_so_far() const;
  ProcessResult finish();

 private:
  TempDir capture_;
  pid_t pid_ = -1;
};

// Whether the process has ended (it may not have been waited for yet).
bool has_ended(pid_t pid);

// Skips a test that signals the launcher where the launcher may not see the
// signal: under ThreadSanitizer. The test then returns when IsSkipped().
void skip_where_the_launcher_may_miss_signals();

// Polls every millisecond until condition holds; false after timeout_ms.
bool wait_until(const std::function<bool()>& condition, int timeout_ms = 20000);

// The largest resident set of a run of argv, in KB, as the kernel counts it
// for the process and the children it waited for; its output is dropped.
// It is started from a small Python process, whose own resident set before
// the exec counts too: an upper bound, not the exact peak. -1 when it
// cannot be measured.
long peak_rss_kb(const std::vector<std::string>& argv);

// Runs a command line through /bin/sh; fails the test when it does not exit 0.
void run_shell(const std::string& command);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content, int mode = 0644);
bool path_exists(const std::string& path);  // without following a last link
int file_mode(const std::string& path);     // permission bits, or -1
long file_mtime(const std::string& path);   // seconds, or -1

// Every path below dir, relative, sorted; directories end in "/".
std::vector<std::string> list_tree(const std::string& dir);

// Entries of a directory, sorted (no "." or "..").
std::vector<std::string> list_dir(const std::string& dir);

// Makes a ZIP archive of the contents of dir with Info-ZIP zip (-X, -r,
// extra options in zip_options), returns its path.
std::string zip_directory(const std::string& dir, const std::string& archive_path,
                          const std::string& zip_options = "");

// A package around the built lodrin: contents.launcher_path defaults to it.
// Fails the test when writing fails.
void make_package(PackageContents contents, const std::string& output_path);

// The length of the seal that ends a package's bytes, read from its footer;
// 0 when they end in none.
size_t seal_length(const std::string& package_bytes);

// The launcher the end-to-end tests put into their packages: the build's
// launcher for this machine, or the one LODRIN_LAUNCHER_UNDER_TEST names
// (the aarch64 one, run through qemu-user).
extern const char* const kLodrinBinary;
// The build's launchers: the host's, and the aarch64 one ("" when this
// build makes none).
extern const char kHostLodrinBinary[];
extern const char kAarch64LodrinBinary[];

// The name of the architecture kLodrinBinary is for ("x86-64", "aarch64"),
// read from its ELF header.
std::string architecture_under_test();

// True when kLodrinBinary is not for this machine: its packages then run
// through qemu-user (binfmt_misc), and the tests that qemu-user cannot
// pass skip themselves, each with its reason.
bool launcher_is_emulated();

// err without the line qemu-user adds when its program ends by a signal
// that dumps core ("qemu: uncaught target signal 3 (Quit) - core dumped").
std::string without_emulator_notice(const std::string& err);

extern const char kGeneratorBinary[];
extern const char kTestSourceDir[];

// Words and noise: compressible, the same bytes for the same seed and
// different ones for another.
std::string sample_data(size_t size, uint32_t seed);

// The CRC-32 of data, as a ZIP record holds it.
uint32_t crc32_of(const std::string& data);

// The line the extractor adds when an entry's data came out otherwise than
// its record says: "entry NAME: CRC-32 of the data is X, the record says Y".
std::string crc_mismatch_line(const std::string& name, const std::string& data,
                              uint32_t recorded_crc);

// Whether text is one such line for name, a CRC or a size, whatever the
// numbers.
bool is_data_mismatch_line(const std::string& text, const std::string& name);

// A Python script that runs its words with stderr on a pseudo-terminal
// (stdout into the file $OUT), in the terminal's foreground process group
// or, with $BACKGROUND set, in a group of its own, and prints what the
// terminal got: for the progress line, which shows only there.
extern const char kTerminalScript[];
