// The one checker of a package, for the launcher's --sfx-check and the
// generator's --verify alike: the trailer, every entry with the launcher's
// own verdicts, its data inflated in memory through the extraction's own
// code and workers (nothing is written), and the seal, whose digests are
// made meanwhile on a thread of their own. What makes a good package is
// decided here once; the generator adds only what it alone can check, as
// findings of its own.
#pragma once

#include <cstdio>
#include <string>

#include "base/page_sizes.h"
#include "launcher/inspected_package.h"
#include "package/package_seal.h"

// A check's lines on out: "problem: TEXT" and "warning: TEXT", counted, and
// notes, printed as they are and not counted.
class CheckFindings {
 public:
  explicit CheckFindings(FILE* out) : out_(out) {}
  void problem(const std::string& text);
  void warning(const std::string& text);
  void note(const std::string& text);
  unsigned long long problems() const { return problems_; }
  unsigned long long warnings() const { return warnings_; }

 private:
  FILE* out_;
  unsigned long long problems_ = 0;
  unsigned long long warnings_ = 0;
};

struct CheckSettings {
  PageSizes pages;
  // The seal's digests also give minisign's prehash of every byte before
  // the seal, for a signature check.
  bool prehash = false;
  // How long the check goes on before a progress line shows on a terminal;
  // negative: never.
  long progress_after_ms = -1;
};

// What a check covered, for its summary and for the checks built on it.
struct PackageCheck {
  bool trailer_read = false;  // false: nothing else was checked
  unsigned long long entries = 0;
  unsigned long long bytes = 0;
  unsigned long long zstd_entries = 0;  // named in the summary when there are any
  SealState seal_state = SealState::kAbsent;
  bool sealed = false;  // a whole seal lies behind the trailer: seal holds it
  PackageSeal seal;
  bool seal_compared = false;  // its digests were compared: digests holds them
  SealDigestCheck digests;
};

// Checks the package, each finding a line in findings. The reader's own
// message, for a trailer it cannot read, goes to the package's messages.
PackageCheck check_package(InspectedPackage& package, const CheckSettings& settings,
                           CheckFindings& findings);

// "checked 4 entries, 5042 bytes and the seal: 0 problems, 0 warnings" on
// out, with scope (" for x86-64", or "") after what was checked and tail
// before the line end.
void print_check_summary(const PackageCheck& check, const CheckFindings& findings,
                         const std::string& scope, const std::string& tail, FILE* out);

// --sfx-check: the check and its summary on stdout, which says that a
// signature in the seal was not checked. True when nothing is wrong;
// warnings (a symbolic link written as a file, no seal) leave it true.
bool answer_package_check(InspectedPackage& package, const PageSizes& pages,
                          long progress_after_ms);
