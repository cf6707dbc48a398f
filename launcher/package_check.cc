#include "launcher/package_check.h"

#include <cstdio>
#include <string>

#include "extract/threads.h"
#include "launcher/entry_listing.h"

namespace {

// A signature is neither good nor a problem here: the package holds no key
// to check it with, and anyone can copy one into a seal.
constexpr char kSignatureNotChecked[] =
    "; its signature was NOT checked: anyone can copy one in (check it with minisign -Vm or "
    "vevo_daver_adu --verify --key)";

struct CheckTally {
  bool seal_compared = false;
  unsigned long long entries = 0;
  unsigned long long bytes = 0;
  unsigned long long problems = 0;
  unsigned long long warnings = 0;
};

void report(CheckTally& tally, bool problem, const std::string& text) {
  std::printf("%s: %s\n", problem ? "problem" : "warning", text.c_str());
  ++(problem ? tally.problems : tally.warnings);
}

// The extractor's lines for an entry as one phrase.
std::string joined_lines(std::string lines) {
  while (!lines.empty() && lines.back() == '\n') lines.pop_back();
  for (size_t at = lines.find('\n'); at != std::string::npos; at = lines.find('\n', at)) {
    lines.replace(at, 1, "; ");
  }
  return lines;
}

// The verdict first: an entry not written as stored is a problem, a link
// written as a file a warning; then the data of an entry that is written.
void check_entry(const ArchivePlan& archive, const ExtractionReport& data, size_t index,
                 CheckTally& tally) {
  const ListedEntry& entry = archive.entries[index];
  std::string named = "entry " + printable_text(entry.name) + ": ";
  ++tally.entries;
  tally.bytes += entry.uncompressed_size;
  if (archive.plan.entries[index].verdict.verdict != Verdict::kWritten) {
    report(tally, true, named + describe_verdict(archive.entries, archive.plan, index));
    return;
  }
  if (records_symbolic_link(entry.version_made_by, entry.external_attributes)) {
    report(tally, false, named + "a symbolic link, which the launcher writes as a plain file "
                                 "holding the link's target");
  }
  const std::string& failure = data.entry_failures[index];
  if (failure.empty()) return;
  // Data that came out otherwise than recorded is named as everywhere else.
  size_t mismatch = failure.find("\n" + named);
  if (mismatch != std::string::npos) {
    std::string line = failure.substr(mismatch + 1);
    report(tally, true, line.substr(0, line.find('\n')));
    return;
  }
  report(tally, true, named + "its data does not unpack as recorded (" + joined_lines(failure) + ")");
}

// The seal's digests of the package, made on a thread of their own while
// the entries are checked: a BLAKE2b digest cannot be split, and takes as
// long as inflating everything.
class SealDigests {
 public:
  // Nothing is computed without a seal.
  SealDigests(int package_fd, const PackageSeal* seal) : package_fd_(package_fd), seal_(seal) {
    if (seal_ != nullptr) running_ = thread_.start(computing_);
  }
  ~SealDigests() { finish(); }
  SealDigests(const SealDigests&) = delete;
  SealDigests& operator=(const SealDigests&) = delete;

  // Waits for them; made here and now where no thread could be had.
  const SealDigestCheck& finish() {
    if (running_) {
      thread_.join();
      running_ = false;
    } else if (seal_ != nullptr && !done_) {
      compute();
    }
    return result_;
  }

 private:
  // Runs on the thread of its own.
  struct Computing {
    SealDigests* digests;
    void operator()() { digests->compute(); }
  };
  void compute() {
    result_ = check_seal_digests(package_fd_, *seal_, false);
    done_ = true;
  }

  int package_fd_;
  const PackageSeal* seal_;
  SealDigestCheck result_;
  bool done_ = false;
  Computing computing_{this};
  ThreadGroup thread_;
  bool running_ = false;
};

// What the seal shows: a missing seal is a warning, one that is damaged,
// followed by bytes, laid over other regions than the trailer gives or
// whose digests differ is a problem, naming the region.
void check_seal(InspectedPackage& package, SealDigests& digests, CheckTally& tally) {
  const SealLookup& lookup = package.seal();
  switch (lookup.state) {
    case SealState::kAbsent:
      if (package.trailer().slack != 0) {
        // What follows the trailer is what was run after it, whoever put it there.
        report(tally, true, counted(package.trailer().slack, "byte follows", "bytes follow") +
                                " the trailer and they are no seal");
        return;
      }
      report(tally, false, "no seal: nothing shows that the package's bytes are those it was made "
                           "with");
      return;
    case SealState::kDamaged:
      report(tally, true, "seal: " + printable_text(lookup.damage));
      return;
    case SealState::kFollowedByBytes:
      report(tally, true, "seal: " + counted(static_cast<unsigned long long>(lookup.bytes_after),
                                             "byte follows", "bytes follow") + " it");
      break;
    case SealState::kFound:
      break;
  }
  if (!seal_fits_trailer(lookup.seal, package.trailer())) {
    report(tally, true, "seal: its regions are not those the trailer gives");
  }
  const SealDigestCheck& result = digests.finish();
  tally.seal_compared = true;
  if (!result.read) {
    report(tally, true, "seal: the package ends before the regions the seal covers");
    return;
  }
  for (size_t i = 0; i < kRegionCount; ++i) {
    if (!result.differs[i]) continue;
    report(tally, true, std::string("seal: the ") + region_name(static_cast<PackageRegion>(i)) +
                            " differs from its digest");
  }
}

// Every entry through the extraction's workers, into no file.
void check_entries(InspectedPackage& package, const PageSizes& pages, CheckTally& tally) {
  if (!package.read_entries()) {
    const ArchivePlan& unread = package.entries();
    if (!unread.opened) {
      report(tally, true, "the attachment does not open as a ZIP archive");
    } else {
      report(tally, true,
             "the launcher cannot walk the central directory to the end its end record gives, "
             "and writes nothing (" + joined_lines(unread.listing_failure) + ")");
    }
    return;
  }
  const ArchivePlan& archive = package.entries();
  ExtractionSettings settings;
  settings.pages = pages;
  settings.writes_files = false;
  ExtractionReport data;
  extract_archive(package.attachment(), std::string(), settings, stdout, &data);
  if (data.entry_failures.size() != archive.entries.size()) {
    report(tally, true, "the attachment cannot be read through");
    return;
  }
  for (size_t i = 0; i < archive.entries.size(); ++i) check_entry(archive, data, i, tally);
}

}  // namespace

bool check_package(InspectedPackage& package, const PageSizes& pages) {
  if (!package.read_trailer()) return false;
  CheckTally tally;
  const SealLookup& lookup = package.seal();
  bool sealed = lookup.state == SealState::kFound || lookup.state == SealState::kFollowedByBytes;
  SealDigests digests(package.fd(), sealed ? &lookup.seal : nullptr);
  check_entries(package, pages, tally);
  check_seal(package, digests, tally);
  std::printf("checked %s, %s%s: %s, %s%s\n", counted(tally.entries, "entry", "entries").c_str(),
              counted(tally.bytes, "byte", "bytes").c_str(),
              tally.seal_compared ? " and the seal" : "",
              counted(tally.problems, "problem", "problems").c_str(),
              counted(tally.warnings, "warning", "warnings").c_str(),
              sealed && !lookup.seal.signature_text.empty() ? kSignatureNotChecked : "");
  return tally.problems == 0;
}
