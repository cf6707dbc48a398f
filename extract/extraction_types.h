// The types an extraction shares with its callers and its own parts: where
// the archive lies, how the extraction ended, and what it reports on the way.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/stop_signal.h"

// Where the archive's bytes lie: the file at path, or, when fd is not -1,
// size bytes of that open file from offset on (the attachment inside the
// package, read there while it is still being copied out to path).
struct ArchiveSource {
  std::string path;
  int fd = -1;
  uint64_t offset = 0;
  uint64_t size = 0;
};

enum class ExtractResult {
  kDone,                // every entry written, or passed over on purpose
  kArchiveNotOpened,    // the archive would not open; nothing printed
  kDirectoryNotEntered, // the extraction directory cannot be entered (no search permission, missing); nothing printed
  kEntryFailed,         // an entry (or the archive's directory) failed, after the extractor's own line on stdout
  kInterrupted,         // the stop signal came; stopped between entries or between blocks of an entry
};

// What an extraction tells its caller beyond its result.
struct ExtractionReport {
  // The recorded sizes of the entries done so far, and the bytes written
  // (inflated, in a check) of those under way, up to their recorded sizes;
  // read from another thread while the extraction goes on.
  std::atomic<uint64_t> unpacked_bytes{0};
  int directory_error = 0;  // the system's error number of a kDirectoryNotEntered
  // The first file whose writing failed, as the system said, whichever
  // worker came first: its name below the extraction directory and the
  // error number. Read once the extraction has returned.
  std::atomic<bool> write_failed{false};
  std::string failed_write_name;
  int failed_write_error = 0;
  // A check's, per listed entry in archive order: the extractor's lines
  // when its data failed (read, inflated, CRC-32 or size), else empty.
  // Empty when the central directory could not be walked to its recorded
  // end.
  std::vector<std::string> entry_failures;
};
