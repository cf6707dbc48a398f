/*
 * Creates an extraction's directories and files below a directory descriptor and sets their times
 * and modes. Both the directory and the file path try the plain system call first and build
 * missing parents only when it fails. What stands on disk afterwards decides success, not the
 * result of the walk that makes the parents. Times are converted through a small cache before they
 * are applied to an open file.
 */
#include "extract/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/printable_text.h"
#include "extract/entry_names.h"

namespace {

constexpr mode_t kDirectoryMode = 0775;

// Cuts copy at each separator after the first character and at its end and
// makes each cut as a directory. Only a missing parent stops the walk;
// anything else (the directory exists) is passed over.
bool make_each_cut(int dir_fd, char* copy, FILE* messages) {
  // Starting at the second character keeps a leading separator from giving an empty cut. For
  // "a/b/c" the walk makes "a", "a/b" and "a/b/c", restoring each separator before it goes on.
  for (char* p = copy + 1;; ++p) {
    bool at_end = *p == '\0';
    if (!at_end && !is_name_separator(*p)) continue;
    char cut = *p;
    *p = '\0';
    // True therefore does not prove that a directory is there, so callers test the path or open
    // the file themselves.
    if (mkdirat(dir_fd, copy, kDirectoryMode) != 0 && errno == ENOENT) {
      std::fprintf(messages, "couldn't create directory %s\n", printable_text(copy).c_str());
      return false;
    }
    if (at_end) return true;
    *p = cut;
  }
}

int open_for_writing(int dir_fd, const char* name) {
  return openat(dir_fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

}  // namespace

bool is_directory_at(int dir_fd, const char* path, Links links) {
  struct stat status;
  int flags = links == Links::kFollowed ? 0 : AT_SYMLINK_NOFOLLOW;
  return fstatat(dir_fd, path, &status, flags) == 0 && S_ISDIR(status.st_mode);
}

bool make_directory_path(int dir_fd, const char* path, FILE* messages) {
  if (*path == '\0') return false;
  char* copy = strdup(path);
  if (copy == nullptr) {
    std::fprintf(messages, "Error allocating memory\n");
    return false;
  }
  size_t length = std::strlen(copy);
  // The empty path was turned away above, so length is at least 1 here.
  if (copy[length - 1] == '/') copy[length - 1] = '\0';
  bool made = mkdirat(dir_fd, copy, kDirectoryMode) == 0 || make_each_cut(dir_fd, copy, messages);
  std::free(copy);
  return made;
}

bool make_entry_directory(int dir_fd, const char* name, FILE* messages) {
  if (mkdirat(dir_fd, name, kDirectoryMode) == 0) return true;
  // make_directory_path says why it failed, unless there was nothing to make.
  bool said = errno == ENOENT && !make_directory_path(dir_fd, name, messages) && *name != '\0';
  // When the name was already taken, this tells a directory from a file or a symbolic link, which
  // both count as failure.
  if (is_directory_at(dir_fd, name, Links::kNotFollowed)) return true;
  // One line is enough: a parent that could not be made has said so.
  if (!said) std::fprintf(messages, "couldn't create directory %s\n", printable_text(name).c_str());
  return false;
}

bool open_output_file(int dir_fd, char* name, bool make_directories, int& fd,
                      FILE* messages) {
  fd = -1;
  if (is_unsafe_entry_name(name)) return false;
  fd = open_for_writing(dir_fd, name);
  if (fd != -1 || !make_directories) return fd != -1;
  // The name is cut in place and restored for the second open: in "a/b.txt" the last component
  // starts at 2, so the byte at 1 becomes NUL and "a" is made.
  size_t directory_end = static_cast<size_t>(last_name_component(name) - name);
  // Without a directory part there is nothing to make, and a second try would fail alike.
  if (directory_end == 0) return false;
  char separator = name[directory_end - 1];
  name[directory_end - 1] = '\0';
  make_directory_path(dir_fd, name, messages);
  name[directory_end - 1] = separator;
  fd = open_for_writing(dir_fd, name);
  return fd != -1;
}

time_t entry_local_time(const tm_unz& time) {
  struct tm local;
  std::memset(&local, 0, sizeof local);
  local.tm_sec = static_cast<int>(time.tm_sec);
  local.tm_min = static_cast<int>(time.tm_min);
  local.tm_hour = static_cast<int>(time.tm_hour);
  local.tm_mday = static_cast<int>(time.tm_mday);
  local.tm_mon = static_cast<int>(time.tm_mon);
  // 2024 becomes 124, while 124 stays as it is.
  local.tm_year = static_cast<int>(time.tm_year > 1900 ? time.tm_year - 1900 : time.tm_year);
  local.tm_isdst = -1;
  return std::mktime(&local);
}

time_t EntryTimeCache::seconds(uLong dos_date, const tm_unz& time) {
  // Seconds and minutes differ most between neighbouring times.
  Slot& slot = slots_[(dos_date ^ dos_date >> 5) % (sizeof slots_ / sizeof slots_[0])];
  // Dates that share a slot replace each other, as 2 and 64 do in slot 2. The used flag keeps a
  // date of 0 from matching a slot never filled.
  if (!slot.used || slot.dos_date != dos_date) slot = {true, dos_date, entry_local_time(time)};
  return slot.value;
}

void apply_entry_time(int fd, time_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = seconds;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  futimens(fd, times);
}

void apply_entry_mode(int fd, uLong external_attributes) {
  if ((external_attributes >> 16) == 0) return;
  // The mask drops the file type and keeps the twelve mode bits: 0x81a4 becomes 0x1a4, which is
  // 0644.
  fchmod(fd, static_cast<mode_t>((external_attributes >> 16) & 0xfff));
}
