#include "launcher/own_executable.h"

#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "command/command_runner.h"
#include "package/package_reader.h"

namespace {

constexpr char kOwnExecutableLink[] = "/proc/self/exe";

// The link's target, however long; false where /proc is not there.
bool read_own_executable_link(std::string& target) {
  for (size_t size = 1024;; size *= 2) {
    std::string buffer(size, '\0');
    ssize_t length = readlink(kOwnExecutableLink, &buffer[0], size);
    if (length == -1) return false;
    if (static_cast<size_t>(length) < size) {
      target = buffer.substr(0, static_cast<size_t>(length));
      return true;
    }
  }
}

std::string from_caller_dir(const std::string& path, const std::string& caller_dir) {
  if (!path.empty() && path[0] == '/') return path;
  return caller_dir + "/" + path;
}

// The first directory of search_path that holds a runnable file of that
// name, as the shell searches: in order, an empty entry meaning the current
// directory. Empty when none does.
std::string search_for_command(const std::string& name, const std::string& search_path,
                               const std::string& caller_dir) {
  size_t start = 0;
  while (start <= search_path.size()) {
    size_t end = search_path.find(':', start);
    if (end == std::string::npos) end = search_path.size();
    std::string dir = search_path.substr(start, end - start);
    std::string candidate = from_caller_dir(dir.empty() ? name : dir + "/" + name, caller_dir);
    if (is_runnable_file(candidate)) return candidate;
    start = end + 1;
  }
  return "";
}

}  // namespace

std::string path_from_first_word(const char* first_word, const std::string& caller_dir,
                                 const char* search_path) {
  const std::string word = first_word != nullptr ? first_word : "";
  if (first_word != nullptr && search_path != nullptr && word.find('/') == std::string::npos) {
    std::string found = search_for_command(word, search_path, caller_dir);
    if (!found.empty()) return found;
  }
  return from_caller_dir(word, caller_dir);
}

std::string own_executable_path(const char* first_word, const std::string& caller_dir) {
  std::string target;
  if (read_own_executable_link(target)) return target;
  // The path the kernel was given to execute names the file that runs,
  // whatever the shell searched; the first word may name another file.
  const char* executed = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (executed != nullptr) return from_caller_dir(executed, caller_dir);
  return path_from_first_word(first_word, caller_dir, std::getenv("PATH"));
}

OwnExecutable::~OwnExecutable() {
  if (fd_ != -1) close(fd_);
}

bool OwnExecutable::open_for_reading(const std::string& self_path, FILE* messages) {
  struct stat link;
  bool proc_is_there = lstat(kOwnExecutableLink, &link) == 0;
  return open_package(proc_is_there ? kOwnExecutableLink : self_path.c_str(), self_path, fd_,
                      messages);
}

bool OwnExecutable::open_named_file(const std::string& path, FILE* messages) {
  return open_package(path.c_str(), path, fd_, messages);
}
