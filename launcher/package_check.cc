#include "launcher/package_check.h"

#include <cstdio>
#include <string>

#include "base/printable_text.h"
#include "base/threads.h"
#include "launcher/entry_listing.h"
#include "launcher/unpack_progress.h"

namespace {

// A signature is neither good nor a problem here: the package holds no key
// to check it with, and anyone can copy one into a seal.
constexpr char kSignatureNotChecked[] =
    "; its signature was NOT checked: anyone can copy one in (check it with minisign -Vm or "
    "vevo_daver_adu --verify --key)";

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
                 PackageCheck& check, CheckFindings& findings) {
  const ListedEntry& entry = archive.entries[index];
  std::string named = "entry " + printable_text(entry.name) + ": ";
  ++check.entries;
  check.bytes += entry.uncompressed_size;
  if (entry.compression_method == kMethodZstd) ++check.zstd_entries;
  if (archive.plan.entries[index].verdict.verdict != Verdict::kWritten) {
    findings.problem(named + describe_verdict(archive.entries, archive.plan, index));
    return;
  }
  for (const std::string& warning : describe_warnings(archive.entries, index)) {
    findings.warning(named + warning);
  }
  const std::string& failure = data.entry_failures[index];
  if (failure.empty()) return;
  // Data that came out otherwise than recorded is named as everywhere else.
  size_t mismatch = ("\n" + failure).find("\n" + named);
  if (mismatch != std::string::npos) {
    std::string line = failure.substr(mismatch);
    findings.problem(line.substr(0, line.find('\n')));
    return;
  }
  findings.problem(named + "its data does not unpack as recorded (" + joined_lines(failure) + ")");
}

// The seal's digests of the package, made on a thread of their own while
// the entries are checked: a BLAKE2b digest cannot be split, and takes as
// long as inflating everything.
class SealDigests {
 public:
  // Nothing is computed without a seal.
  SealDigests(int package_fd, const PackageSeal* seal, bool prehash)
      : package_fd_(package_fd), seal_(seal), prehash_(prehash) {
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
    result_ = check_seal_digests(package_fd_, *seal_, prehash_);
    done_ = true;
  }

  int package_fd_;
  const PackageSeal* seal_;
  bool prehash_;
  SealDigestCheck result_;
  bool done_ = false;
  Computing computing_{this};
  ThreadGroup thread_;
  bool running_ = false;
};

// What the seal shows: a missing seal is a warning; bytes after the
// trailer that are no seal, a damaged seal, bytes after it, a seal laid over
// other regions than the trailer gives, or one whose digests differ are
// problems, naming the region.
void check_seal(InspectedPackage& package, SealDigests& digests, PackageCheck& check,
                CheckFindings& findings) {
  const SealLookup& lookup = package.seal();
  check.seal_state = lookup.state;
  switch (lookup.state) {
    case SealState::kAbsent:
      if (package.trailer().slack != 0) {
        // What follows the trailer is what was run after it, whoever put it there.
        findings.problem(counted(package.trailer().slack, "byte follows", "bytes follow") +
                         " the trailer and they are no seal");
        return;
      }
      findings.warning("no seal: nothing shows that the package's bytes are those it was made "
                       "with");
      return;
    case SealState::kDamaged:
      findings.problem("seal: " + printable_text(lookup.damage));
      return;
    case SealState::kFollowedByBytes:
      findings.problem("seal: " + counted(static_cast<unsigned long long>(lookup.bytes_after),
                                          "byte follows", "bytes follow") + " it");
      break;
    case SealState::kFound:
      break;
  }
  check.sealed = true;
  check.seal = lookup.seal;
  if (!seal_fits_trailer(lookup.seal, package.trailer())) {
    findings.problem("seal: its regions are not those the trailer gives");
  }
  check.digests = digests.finish();
  check.seal_compared = true;
  if (!check.digests.read) {
    findings.problem("seal: the package ends before the regions the seal covers");
    return;
  }
  for (size_t i = 0; i < kRegionCount; ++i) {
    if (!check.digests.differs[i]) continue;
    findings.problem(std::string("seal: the ") + region_name(static_cast<PackageRegion>(i)) +
                     " differs from its digest");
  }
}

// The entries' total size, for the progress line.
uint64_t bytes_to_check(const ArchivePlan& archive) {
  uint64_t total = 0;
  for (const ListedEntry& entry : archive.entries) total += entry.uncompressed_size;
  return total;
}

// Every entry through the extraction's workers, into no file.
void check_entries(InspectedPackage& package, const CheckSettings& settings, PackageCheck& check,
                   CheckFindings& findings) {
  const PackageTrailer& trailer = package.trailer();
  if (int64_t{trailer.attachment_start} + trailer.attachment_length > trailer.file_size) {
    findings.problem(
        "the package ends inside its attachment, which the launcher cannot copy out whole");
    return;
  }
  if (!package.read_entries()) {
    const ArchivePlan& unread = package.entries();
    if (!unread.opened) {
      findings.problem("the attachment does not open as a ZIP archive");
    } else {
      findings.problem(
          "the launcher cannot walk the central directory to the end its end record gives, "
          "and writes nothing (" + joined_lines(unread.listing_failure) + ")");
    }
    return;
  }
  const ArchivePlan& archive = package.entries();
  ExtractionSettings extraction;
  extraction.pages = settings.pages;
  extraction.writes_files = false;
  extraction.planned = &archive;
  ExtractionReport data;
  {
    const std::string& path = package.path();
    UnpackProgress progress(path.substr(path.rfind('/') + 1),
                            settings.progress_after_ms < 0 ? 0 : bytes_to_check(archive),
                            data.unpacked_bytes, settings.progress_after_ms);
    extract_archive(archive, std::string(), extraction, stdout, &data);
  }
  if (data.entry_failures.size() != archive.entries.size()) {
    findings.problem("the attachment cannot be read through");
    return;
  }
  for (size_t i = 0; i < archive.entries.size(); ++i) {
    check_entry(archive, data, i, check, findings);
  }
}

}  // namespace

void CheckFindings::problem(const std::string& text) {
  std::fprintf(out_, "problem: %s\n", text.c_str());
  ++problems_;
}

void CheckFindings::warning(const std::string& text) {
  std::fprintf(out_, "warning: %s\n", text.c_str());
  ++warnings_;
}

void CheckFindings::note(const std::string& text) { std::fprintf(out_, "%s\n", text.c_str()); }

PackageCheck check_package(InspectedPackage& package, const CheckSettings& settings,
                           CheckFindings& findings) {
  PackageCheck check;
  if (!package.read_trailer()) return check;
  check.trailer_read = true;
  const SealLookup& lookup = package.seal();
  bool sealed = lookup.state == SealState::kFound || lookup.state == SealState::kFollowedByBytes;
  SealDigests digests(package.fd(), sealed ? &lookup.seal : nullptr, settings.prehash);
  check_entries(package, settings, check, findings);
  check_seal(package, digests, check, findings);
  return check;
}

void print_check_summary(const PackageCheck& check, const CheckFindings& findings,
                         const std::string& scope, const std::string& tail, FILE* out) {
  std::string zstd = check.zstd_entries == 0
                         ? ""
                         : " (" + std::to_string(check.zstd_entries) + " Zstandard)";
  std::fprintf(out, "checked %s%s, %s%s%s: %s, %s%s\n",
               counted(check.entries, "entry", "entries").c_str(), zstd.c_str(),
               counted(check.bytes, "byte", "bytes").c_str(),
               check.seal_compared ? " and the seal" : "", scope.c_str(),
               counted(findings.problems(), "problem", "problems").c_str(),
               counted(findings.warnings(), "warning", "warnings").c_str(), tail.c_str());
}

bool answer_package_check(InspectedPackage& package, const PageSizes& pages,
                          long progress_after_ms) {
  CheckSettings settings;
  settings.pages = pages;
  settings.progress_after_ms = progress_after_ms;
  CheckFindings findings(stdout);
  PackageCheck check = check_package(package, settings, findings);
  if (!check.trailer_read) return false;
  bool signed_seal = check.sealed && !check.seal.signature_text.empty();
  print_check_summary(check, findings, "", signed_seal ? kSignatureNotChecked : "", stdout);
  return findings.problems() == 0;
}
