/* Preloaded into the launcher by a test: close() of a file named
   archive.zip closes it and then reports EIO, as a network file system does
   when it could not complete a write it had accepted. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int names_archive(int fd) {
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, target, sizeof target - 1);
  if (length < 12) return 0;
  target[length] = '\0';
  return strcmp(target + length - 12, "/archive.zip") == 0;
}

int close(int fd) {
  int (*real_close)(int) = (int (*)(int))dlsym(RTLD_NEXT, "close");
  int archive = names_archive(fd);
  int result = real_close(fd);
  if (result != 0 || !archive) return result;
  errno = EIO;
  return -1;
}
