// Captures what the code under test writes to a standard stream (stdout or
// stderr, by file descriptor) while the object lives.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/test_support.h"

class OutputCapture {
 public:
  explicit OutputCapture(int fd) : fd_(fd), path_(dir_ / "captured") {
    std::fflush(nullptr);
    saved_ = dup(fd_);
    int file = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, fd_);
    close(file);
  }
  ~OutputCapture() { restore(); }

  // Stops capturing and returns what was written.
  std::string text() {
    restore();
    return read_file(path_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }

  int fd_;
  TempDir dir_;
  std::string path_;
  int saved_ = -1;
};
