// The package an inspection looks at: its own file, the trailer, and the
// attachment's entries with the launcher's verdict on each, every part read
// in place once, when an answer first needs it.
#pragma once

#include <cstdio>
#include <string>

#include "base/printable_text.h"
#include "extract/archive_extractor.h"
#include "extract/extraction_plan.h"
#include "launcher/own_executable.h"
#include "package/package_reader.h"
#include "package/package_seal.h"

class InspectedPackage {
 public:
  // Which file is read: the running launcher's own, whatever its name, or
  // the one a path names (the generator's inspection).
  enum class Source { kOwnExecutable, kNamedFile };

  // The reader's messages go to messages.
  InspectedPackage(const std::string& self_path, FILE* messages,
                   Source source = Source::kOwnExecutable)
      : self_path_(self_path), messages_(messages), source_(source) {}
  InspectedPackage(const InspectedPackage&) = delete;
  InspectedPackage& operator=(const InspectedPackage&) = delete;

  // The file and its trailer; false after the reader's message, put out
  // once.
  bool read_trailer();
  // The entries and their verdicts, after the trailer. False when the
  // attachment does not open as an archive or its central directory cannot
  // be walked to its recorded end; entries() says which, and nothing is
  // printed.
  bool read_entries();
  // The seal behind the trailer, looked for once; the trailer must have
  // been read.
  const SealLookup& seal();

  const std::string& path() const { return self_path_; }
  FILE* messages() const { return messages_; }
  int fd() const { return file_.fd(); }
  const PackageTrailer& trailer() const { return trailer_; }
  const ArchivePlan& entries() const { return entries_; }
  // The attachment where it lies in the package.
  ArchiveSource attachment() const;

 private:
  std::string self_path_;
  FILE* messages_;
  Source source_;
  OwnExecutable file_;
  PackageTrailer trailer_;
  ArchivePlan entries_;
  SealLookup seal_;
  bool seal_tried_ = false;
  bool trailer_tried_ = false;
  bool trailer_read_ = false;
  bool entries_tried_ = false;
};

// Why the entries could not be read, as a run says it: the extractor's line
// on stdout when there is one, then "-E- No valid attachment found" in
// messages.
void report_unread_entries(const ArchivePlan& entries, FILE* messages);
