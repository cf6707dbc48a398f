#include "launcher/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// An end of a fresh pipe whose other end is closed, moved to fd.
void put_pipe_end_on(int fd) {
  int ends[2];
  if (pipe(ends) != 0) return;
  // fd is the lowest free number, so the first end lies on it.
  int kept = fd == STDIN_FILENO ? ends[0] : ends[1];
  int other = fd == STDIN_FILENO ? ends[1] : ends[0];
  if (kept != fd) {
    dup2(kept, fd);
    close(kept);
  }
  if (other != fd) close(other);
}

}  // namespace

void open_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (is_open(fd)) continue;
    // The lowest free number: fd itself, as those below it are open.
    int null_fd = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null_fd == fd) continue;
    if (null_fd != -1) close(null_fd);
    put_pipe_end_on(fd);
  }
}
