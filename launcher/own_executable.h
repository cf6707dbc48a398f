// The launcher's own file: the text that names it, and reading it whatever
// its name.
#pragma once

#include <cstdio>
#include <string>

// The text naming the launcher's own file, for messages: the target of
// /proc/self/exe; where /proc is not there, the path the kernel was given
// to execute (AT_EXECFN), taken from caller_dir; where that is missing
// too, what the first word names. A start from a descriptor gives
// "/dev/fd/N", which cannot be read without /proc: the run then fails, and
// never reads another file.
std::string own_executable_path(const char* first_word, const std::string& caller_dir);

// What the first word names, as the shell found it from caller_dir. A word
// with a "/" is taken relative to caller_dir; a word without one is looked
// up in search_path (the value of PATH, null when unset) like the shell
// looks a command up. A word the search does not find is taken relative to
// caller_dir.
std::string path_from_first_word(const char* first_word, const std::string& caller_dir,
                                 const char* search_path);

// The launcher's own file, open for reading for as long as this lives.
class OwnExecutable {
 public:
  OwnExecutable() = default;
  ~OwnExecutable();
  OwnExecutable(const OwnExecutable&) = delete;
  OwnExecutable& operator=(const OwnExecutable&) = delete;

  // Opens the running executable itself through /proc/self/exe, so that a
  // long, renamed, unlinked or memory-only file reads right; by self_path
  // where /proc is not there. False after "-E- Failed to Extract file"
  // naming self_path, in messages.
  bool open_for_reading(const std::string& self_path, FILE* messages);
  // Opens the file at path instead: a package that is not the running
  // program, as the generator inspects one. The same failure.
  bool open_named_file(const std::string& path, FILE* messages);
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};
