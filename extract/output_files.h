// The files and directories an extraction writes, all named relative to a
// descriptor of the extraction directory. Lines go to the messages given
// (an entry's own, which the extractor prints in archive order).
#pragma once

#include <minizip/unzip.h>

#include <cstdio>
#include <ctime>

// Creates path below dir_fd and whatever parents it lacks (mode 0775, less
// the umask). "/" and "\" both cut the path; the cut texts reach the file
// system as they are. False for an empty path, a parent that cannot be made
// ("couldn't create directory %s"), or no memory ("Error allocating memory").
bool make_directory_path(int dir_fd, const char* path, FILE* messages);

// Whether path below dir_fd is a directory: one reached through a symbolic
// link counts only when links are followed.
enum class Links { kFollowed, kNotFollowed };
bool is_directory_at(int dir_fd, const char* path, Links links);

// Makes a directory entry's directory, with its missing parents. True when
// it is there as a directory, made now or before; else false after
// "couldn't create directory %s".
bool make_entry_directory(int dir_fd, const char* name, FILE* messages);

// Opens name below dir_fd for writing, creating or truncating it; when
// make_directories, makes the missing directories of its path on a second
// try. False when it stays unopened, unsafe names included.
bool open_output_file(int dir_fd, char* name, bool make_directories, int& fd,
                      FILE* messages);

// The entry's local time as seconds; a year above 1900 is a calendar year,
// else years since 1900. The C library decides on daylight saving time.
time_t entry_local_time(const tm_unz& time);

// The C library reads the time zone file on every conversion, while an
// archive's entries share few times: each is converted once.
// The MS-DOS date and time that the library broke down into time are the key.
class EntryTimeCache {
 public:
  time_t seconds(uLong dos_date, const tm_unz& time);

 private:
  struct Slot {
    bool used = false;
    uLong dos_date = 0;
    time_t value = 0;
  };
  Slot slots_[64];
};

// Access and modification time of the open file; failures pass.
void apply_entry_time(int fd, time_t seconds);

// The Unix mode from the upper half of the external attributes; failures
// pass. Without one the file keeps the mode it was created with.
void apply_entry_mode(int fd, uLong external_attributes);
