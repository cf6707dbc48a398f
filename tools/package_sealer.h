// --seal: a package sealed anew in place. Only a package that is as it was
// sealed is sealed again, so that a new seal, and above all a new
// signature, never vouches for bytes changed since.
#pragma once

#include <cstdio>
#include <string>

#include "tools/package_writer.h"

// Whether sealing without a key may drop the signature the package holds
// (--unsign).
enum class SignatureDrop { kRefused, kAllowed };

// Seals the package at package_path anew, replacing the seal it ends in, if
// any: a copy up to the trailer's end and the new seal take its place in one
// rename, with its owner, mode and extended attributes, so that a crash
// leaves the old file or the new one. A link is followed: the file it leads
// to is sealed, and its detached signature (FILE.minisig) is written beside
// it when signed, removed when not.
//
// Refuses, leaving the package as it was: bytes after the trailer that are
// anything but nothing or one whole seal; a seal whose regions are not the
// trailer's, whose digests differ from the bytes, whose signature does not
// parse or, made by the key that signs now, does not hold; and, with
// kRefused, a signed package sealed without a key. Warns when it signs a
// setuid or setgid package. False after the failure's line in messages.
bool seal_package(const std::string& package_path, const SealSigning& signing, SignatureDrop drop,
                  FILE* messages);
