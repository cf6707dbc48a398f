// What --verify says about a package's seal: whether it is there and whole,
// whether every region still has the digest it holds, and, given a public
// key, whether the package is signed by that key; and the same of the
// detached signature beside it, over every byte of the file.
#pragma once

#include <functional>
#include <string>

#include "package/package_reader.h"
#include "tools/minisign_keys.h"

enum class SealFinding { kProblem, kWarning, kNote };
using SealReport = std::function<void(SealFinding, const std::string&)>;

// trailer is null when the package's trailer cannot be read; the seal is
// then found by its footer alone. key is null when no key was given: the
// digests are checked, a signature is only named. Every finding goes to
// report.
void check_package_seal(const std::string& package_path, const PackageTrailer* trailer,
                        const PublicKey* key, const SealReport& report);

// The detached signature package_path.minisig, when there is one: with
// key, whether it is a good signature by key over every byte of the file;
// without, only whether it can be read. Nothing is said when there is none.
// Every finding goes to report, a note or problem naming the file.
void check_detached_signature(const std::string& package_path, const PublicKey* key,
                              const SealReport& report);
