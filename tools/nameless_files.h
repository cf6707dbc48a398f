// Files the generator writes under no name while it works, so that a crash
// or a kill leaves nothing behind: the kernel drops such a file with its
// last descriptor.
#pragma once

#include <cstdio>
#include <string>

// Opens a new file in dir, for reading and writing, that has no name yet
// (O_TMPFILE). Returns the descriptor, or -1 with errno set when the file
// system cannot make one.
int open_nameless_file(const std::string& dir);

// Like open_nameless_file, but where the file system cannot make a nameless
// file, makes a named one and removes the name at once. Such a file can no
// longer be linked into place. Returns the descriptor, or -1 after
// the failure's line in messages.
int open_scratch_file(const std::string& dir, FILE* messages);

// The path through which an open descriptor's file can be opened again.
std::string descriptor_path(int fd);

// Gives the nameless file behind fd the name path, replacing any file of
// that name in one step. False after the failure's line in messages.
bool link_into_place(int fd, const std::string& path, FILE* messages);

// A new file that is to take path's place: nameless where the file system
// allows it, else under a temporary name beside path. Either way a run
// that fails or is killed before put_into_place leaves path as it was.
class NewFile {
 public:
  // ok() is false after the failure's line in messages.
  NewFile(const std::string& path, FILE* messages);
  ~NewFile();  // closes it; one that never took its place leaves nothing
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Gives it the name path, replacing any file of that name in one step.
  // False after the failure's line in messages.
  bool put_into_place(FILE* messages);

 private:
  std::string path_;
  std::string temp_path_;  // empty for a nameless file
  int fd_ = -1;
  bool placed_ = false;
};

// The directory part of path: "." when it has none.
std::string directory_of(const std::string& path);
