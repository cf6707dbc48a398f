// What --verify adds to the package check about signatures, which only the
// generator can check, holding the maker's public key: the signature in the
// seal, over every byte before it, and the detached signature beside the
// package, over every byte of the file. The seal's shape and digests are the
// shared check's (launcher/package_check.h).
#pragma once

#include <string>

#include "launcher/package_check.h"
#include "tools/minisign_keys.h"

// The seal's signature, from what the check found: with key (null: none
// given), whether it is a good signature by key over the prehash the check
// made; without, only who claims to have signed it. A key given to a
// package with no signed seal is a problem.
void check_seal_signature(const PackageCheck& check, const PublicKey* key,
                          CheckFindings& findings);

// The detached signature package_path.minisig, when there is one: with
// key, whether it is a good signature by key over every byte of the file;
// without, only whether it can be read. Nothing is said when there is none.
void check_detached_signature(const std::string& package_path, const PublicKey* key,
                              CheckFindings& findings);
