// Unpacks archive.zip into the extraction directory.
#pragma once

#include <atomic>
#include <string>

enum class ExtractResult {
  kDone,                // every entry written, or passed over on purpose
  kArchiveNotOpened,    // archive.zip (and "<path>.zip") would not open; nothing printed
  kDirectoryNotEntered, // the extraction directory cannot be entered (no search permission, missing); nothing printed
  kEntryFailed,         // an entry (or the archive's directory) failed, after the extractor's own line on stdout
  kInterrupted,         // *stop_signal became non-zero; stopped between entries or between blocks of an entry
};

// Unpacks archive.zip into extraction_dir without changing the working directory.
ExtractResult extract_archive(const std::string& archive_path, const std::string& extraction_dir,
                              const std::atomic<int>* stop_signal);  // may be null
