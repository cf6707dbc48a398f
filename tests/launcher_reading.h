// A package read as a run of the launcher reads it (launcher/main_flow.cc):
// its file opened, the trailer read, and the attachment copied out to
// archive.zip in the staging directory by the run's own copy, the steps'
// messages caught.
#pragma once

#include <unistd.h>

#include <string>

#include "base/memory_lines.h"
#include "launcher/attachment_copy.h"
#include "package/package_reader.h"

struct LauncherRead {
  PackageReadResult result = PackageReadResult::kRead;
  // The run takes the trailer only once it has been read whole; a test may
  // mark these fields beforehand to see that they stay.
  PackageTrailer package;
  CopiedArchive archive;
  std::string messages;
};

inline PackageReadResult read_and_copy_out(const std::string& package_path,
                                           const std::string& staging_dir,
                                           LauncherRead& outcome, FILE* messages) {
  int package_fd = -1;
  if (!open_package(package_path.c_str(), package_path, package_fd, messages)) {
    return PackageReadResult::kPackageUnreadable;
  }
  PackageTrailer trailer;
  PackageReadResult result = read_package_trailer(package_fd, package_path, trailer, messages);
  if (result == PackageReadResult::kRead) {
    outcome.package = trailer;
    result = copy_attachment_out(package_fd, trailer, staging_dir, outcome.archive, messages,
                                 [] {});
  }
  close(package_fd);
  return result;
}

// Reads package_path into outcome, whose fields the read leaves alone until
// it gets to them.
inline void read_as_launcher(const std::string& package_path, const std::string& staging_dir,
                             LauncherRead& outcome) {
  MemoryLines messages;
  outcome.result = read_and_copy_out(package_path, staging_dir, outcome, messages.file());
  outcome.messages = messages.take();
}

inline LauncherRead read_as_launcher(const std::string& package_path,
                                     const std::string& staging_dir) {
  LauncherRead outcome;
  read_as_launcher(package_path, staging_dir, outcome);
  return outcome;
}
