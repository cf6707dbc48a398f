/*
 * Gives the tests their common tools: choosing the launcher to run, temporary directories, child
 * processes with captured output, file helpers, and builders for packages and sample data. A child
 * is forked with its output going to files in a directory of its own, which can be read while it
 * runs and are collected when it is waited for. Most helpers report trouble as an empty or
 * negative result, so a caller that must tell a missing file from an empty one has to check for it
 * separately.
 */
#include "tests/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "package/launcher_architecture.h"
#include "package/package_seal.h"

const char kHostLodrinBinary[] = LODRIN_BINARY;
const char kAarch64LodrinBinary[] = LODRIN_AARCH64_BINARY;

namespace {

// An empty variable counts as unset, and the host's launcher is used.
const char* launcher_under_test() {
  const char* chosen = std::getenv("LODRIN_LAUNCHER_UNDER_TEST");
  return chosen != nullptr && chosen[0] != '\0' ? chosen : kHostLodrinBinary;
}

}  // namespace

// Set before main runs. A static initialiser in another source file may run earlier and would
// still see a null pointer here.
const char* const kLodrinBinary = launcher_under_test();

std::string architecture_under_test() {
  int fd = open(kLodrinBinary, O_RDONLY | O_CLOEXEC);
  LauncherImage image = read_launcher_image(fd);
  if (fd >= 0) close(fd);
  return image.architecture != nullptr ? image.architecture->name : "none";
}

// A host of unknown architecture counts as emulating too.
bool launcher_is_emulated() {
  const Architecture* host = host_architecture();
  return host == nullptr || architecture_under_test() != host->name;
}

// Drops the lines qemu-user adds when a signal kills the program, so that stderr compares the same
// as in a native run. Text without a final newline is kept as it is.
std::string without_emulator_notice(const std::string& err) {
  if (!launcher_is_emulated()) return err;
  std::string kept;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    // The newline belongs to its line; a last line without one ends with the text.
    end = end == std::string::npos ? err.size() : end + 1;
    std::string line = err.substr(start, end - start);
    if (line.rfind("qemu: uncaught target signal ", 0) != 0) kept += line;
    start = end;
  }
  return kept;
}

namespace {

// Says at the start which launcher the suite runs, and for which
// architecture.
class LauncherUnderTest : public ::testing::Environment {
 public:
  void SetUp() override {
    std::fprintf(stderr, "launcher under test: %s (%s%s)\n", kLodrinBinary,
                 architecture_under_test().c_str(), launcher_is_emulated() ? ", through qemu-user" : "");
  }
};

::testing::Environment* const kLauncherUnderTest =
    ::testing::AddGlobalTestEnvironment(new LauncherUnderTest);

}  // namespace

const char kGeneratorBinary[] = GENERATOR_BINARY;
const char kTestSourceDir[] = TEST_SOURCE_DIR;

TempDir::TempDir() {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char name[] = "/tmp/lodrin_test_XXXXXX";
  if (mkdtemp(name) == nullptr) std::abort();
  path_ = name;
}

TempDir::~TempDir() {
  // Tests may leave directories without permissions behind.
  std::string command = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
  // A failed removal is only reported; it does not fail the test.
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", path_.c_str());
}

// Prefers shared memory and falls back to /tmp where no directory can be made there.
MemoryDir::MemoryDir() {
  char name[] = "/dev/shm/lodrin_test_XXXXXX";
  char fallback[] = "/tmp/lodrin_test_XXXXXX";
  if (mkdtemp(name) != nullptr) {
    path_ = name;
  } else if (mkdtemp(fallback) != nullptr) {
    path_ = fallback;
  } else {
    std::abort();
  }
}

MemoryDir::~MemoryDir() {
  std::string command = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", path_.c_str());
}

namespace {

// Runs in the forked child and never returns. Exit status 126 means the working directory could
// not be entered, 125 that the user could not be changed, 127 that the program could not be
// started; a program that itself exits with one of these looks the same.
void exec_child(const std::vector<std::string>& argv, const ProcessOptions& options,
                int out_fd, int err_fd) {
  if (options.stdout_fd == kClosedStdout) {
    close(1);
  } else {
    // With a descriptor from the caller, the capture file stays empty.
    dup2(options.stdout_fd >= 0 ? options.stdout_fd : out_fd, 1);
  }
  dup2(err_fd, 2);
  close(out_fd);
  close(err_fd);
  // Descriptors up to 2 are left alone: closing 1 here would undo the dup2 above.
  if (options.stdout_fd > 2) close(options.stdout_fd);
  close(0);
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  for (const auto& [name, value] : options.set_env) setenv(name.c_str(), value.c_str(), 1);
  // Comes after the settings, so a name in both lists ends up unset.
  for (const auto& name : options.unset_env) unsetenv(name.c_str());
  if (options.file_size_limit >= 0) {
    // An ignored signal stays ignored across execv, so a write past the limit fails with EFBIG
    // instead of killing the program.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                           static_cast<rlim_t>(options.file_size_limit)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (options.umask >= 0) umask(static_cast<mode_t>(options.umask));
  // Groups go first, then the group id, then the user id: once setuid has given up root, the other
  // two calls would be refused. The directory change above still happens with the caller's rights.
  if (options.as_nobody &&
      (setgroups(0, nullptr) != 0 || setgid(kNobodyId) != 0 || setuid(kNobodyId) != 0)) {
    _exit(125);
  }
  std::vector<char*> words;
  for (const auto& word : argv) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  // execv does not search PATH, so the first word must be a path.
  execv(words[0], words.data());
  _exit(127);
}

}  // namespace

StartedProcess::StartedProcess(const std::vector<std::string>& argv,
                               const ProcessOptions& options) {
  // Files, unlike pipes, never fill up and block a child whose output is not being read. They are
  // opened before the fork, so a child running as nobody can still write to them despite mode
  // 0600.
  int out_fd = open((capture_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err_fd = open((capture_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) exec_child(argv, options, out_fd, err_fd);
  close(out_fd);
  close(err_fd);
}

// Kills and reaps a child that finish() never collected, so that a test that stops early leaves no
// process waiting.
StartedProcess::~StartedProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::string StartedProcess::err_so_far() const { return read_file(capture_ / "err"); }

// A child ended by SIGTERM (15) gives status 143 and end_signal 15; one that exits with 143 by
// itself gives end_signal 0.
ProcessResult StartedProcess::finish() {
  int status = 0;
  ProcessResult result;
  if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.end_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  // The process id may be reused once reaped, so the destructor must not signal it.
  pid_ = -1;
  result.out = read_file(capture_ / "out");
  result.err = read_file(capture_ / "err");
  return result;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  return StartedProcess(argv, options).finish();
}

// Tells whether the process is gone or a zombie, without reaping it, so finish() can still fetch
// its status.
bool has_ended(pid_t pid) {
  std::string stat_line = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may itself hold a ")", so the last one marks its end; the state letter
  // follows, as in "12 (a) b) Z".
  size_t name_end = stat_line.rfind(')');
  return name_end == std::string::npos || stat_line.compare(name_end, 3, ") Z") == 0;
}

// ThreadSanitizer runs a handler only when the receiving thread next calls
// into the C library, so a launcher built with it that waits for its
// command never passes the signal on; and under load it loses some signals
// altogether, as a loop of flock and nanosleep alone shows. The other
// builds run these tests.
void skip_where_the_launcher_may_miss_signals() {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "ThreadSanitizer defers signals, and under load loses some";
#endif
}

// Sleeps about 1 ms between checks. Time spent in the condition is not counted, so the wait can
// last longer than timeout_ms; a timeout of 0 still checks once.
bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; ++waited) {
    if (condition()) return true;
    usleep(1000);
  }
  return condition();
}

// wait4 reports the usage of that one child, in kilobytes on Linux. The program's own output goes
// to /dev/null, leaving only the number to parse; its exit status is not looked at.
long peak_rss_kb(const std::vector<std::string>& argv) {
  static const char kScript[] =
      "import os, sys\n"
      "pid = os.fork()\n"
      "if pid == 0:\n"
      "    null = os.open(os.devnull, os.O_WRONLY)\n"
      "    os.dup2(null, 1)\n"
      "    os.dup2(null, 2)\n"
      "    os.execv(sys.argv[1], sys.argv[1:])\n"
      "print(os.wait4(pid, 0)[2].ru_maxrss)\n";
  std::vector<std::string> words = {"/usr/bin/python3", "-c", kScript};
  words.insert(words.end(), argv.begin(), argv.end());
  ProcessResult result = run_process(words);
  return result.status == 0 && !result.out.empty() ? std::stol(result.out) : -1;
}

void run_shell(const std::string& command) {
  int status = std::system(command.c_str());
  // A failed ASSERT returns from this function only; the calling test goes on.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::string& path, const std::string& content, int mode) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Closed before the mode is set and the file used: Linux refuses to execute a file that is open
  // for writing.
  out.close();
  // Sets the exact mode, whatever the umask or the mode of a file that was already there.
  chmod(path.c_str(), mode);
}

bool path_exists(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

int file_mode(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return -1;
  // Keeps the set-user-ID, set-group-ID and sticky bits besides the permissions.
  return info.st_mode & 07777;
}

long file_mtime(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return -1;
  return static_cast<long>(info.st_mtime);
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) return names;
  while (struct dirent* entry = readdir(handle)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(handle);
  // readdir promises no order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Lists a directory before its contents: a file b in a gives "a/", then "a/b". Links to
// directories are listed but not entered, so a link cycle cannot loop.
void list_tree_into(const std::string& root, const std::string& relative,
                    std::vector<std::string>& paths) {
  for (const auto& name : list_dir(root + "/" + relative)) {
    std::string path = relative.empty() ? name : relative + "/" + name;
    struct stat info;
    if (lstat((root + "/" + path).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      paths.push_back(path + "/");
      list_tree_into(root, path, paths);
    } else {
      paths.push_back(path);
    }
  }
}

}  // namespace

std::vector<std::string> list_tree(const std::string& dir) {
  std::vector<std::string> paths;
  list_tree_into(dir, "", paths);
  return paths;
}

std::string zip_directory(const std::string& dir, const std::string& archive_path,
                          const std::string& zip_options) {
  // Entry names are relative to dir because of the cd, so a relative archive_path would be taken
  // from there too.
  run_shell("cd '" + dir + "' && zip -q -X -r " + zip_options + " '" + archive_path + "' .");
  return archive_path;
}

// Gives the length of the whole seal, footer included, as the footer states it: digits 00000312
// mean 312. Without a footer it is 0, which puts the seal's start at the end of the bytes.
size_t seal_length(const std::string& package_bytes) {
  const size_t footer_size = package_seal::kFooterSize;
  const std::string footer_text = package_seal::kFooterText;
  if (package_bytes.size() < footer_size) return 0;
  const std::string footer = package_bytes.substr(package_bytes.size() - footer_size);
  if (footer.compare(0, footer_text.size(), footer_text) != 0) return 0;
  return std::stoul(footer.substr(footer_text.size()));
}

// Takes its own copy, so filling in the launcher does not change the caller's contents.
void make_package(PackageContents contents, const std::string& output_path) {
  if (contents.launcher_path.empty()) contents.launcher_path = kLodrinBinary;
  ASSERT_TRUE(write_package(contents, output_path, stderr));
}

// The same size and seed give the same bytes, mostly repeated words with a stray byte in between.
// Seed 0 first gives state 12345, not a multiple of 7, whose upper half is 0, so the data starts
// with "alpha ".
std::string sample_data(size_t size, uint32_t seed) {
  std::string data;
  uint32_t state = seed;
  const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n"};
  while (data.size() < size) {
    state = state * 1103515245 + 12345;
    if (state % 7 == 0) data += static_cast<char>(state >> 16);
    else data += words[(state >> 16) % 4];
  }
  // Cuts off what the last word added beyond the size.
  data.resize(size);
  return data;
}

uint32_t crc32_of(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string crc_mismatch_line(const std::string& name, const std::string& data,
                              uint32_t recorded_crc) {
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "CRC-32 of the data is %08x, the record says %08x\n",
                crc32_of(data), recorded_crc);
  return "entry " + name + ": " + numbers;
}

// Accepts either a checksum or a length mismatch, and nothing more: the pattern must match all the
// text after the name, up to a single final newline.
bool is_data_mismatch_line(const std::string& text, const std::string& name) {
  static const std::regex numbers(
      "(CRC-32 of the data is [0-9a-f]{8}, the record says [0-9a-f]{8}|"
      "[0-9]+ bytes of data, the record says [0-9]+)\n");
  const std::string start = "entry " + name + ": ";
  return text.compare(0, start.size(), start) == 0 &&
         std::regex_match(text.substr(start.size()), numbers);
}

// Runs its words with stderr on a pseudo-terminal (stdout into the file
// $OUT), in the terminal's foreground process group or, with $BACKGROUND
// set, in a group of its own; prints what the terminal got.
const char kTerminalScript[] =
    "import os, pty, sys\n"
    "pid, fd = pty.fork()\n"
    "if pid == 0:\n"
    "    os.dup2(os.open(os.environ['OUT'], os.O_WRONLY | os.O_CREAT | os.O_TRUNC), 1)\n"
    "    if os.environ.get('BACKGROUND'):\n"
    "        child = os.fork()\n"
    "        if child == 0:\n"
    "            os.setpgid(0, 0)\n"
    "            os.execv(sys.argv[1], sys.argv[1:])\n"
    "        os._exit(os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]))\n"
    "    os.execv(sys.argv[1], sys.argv[1:])\n"
    "seen = b''\n"
    "while True:\n"
    "    try:\n"
    "        chunk = os.read(fd, 4096)\n"
    "    except OSError:\n"
    "        break\n"
    "    if not chunk:\n"
    "        break\n"
    "    seen += chunk\n"
    "sys.stdout.buffer.write(seen)\n"
    "sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))\n";
