// Checks a finished package as the launcher would read and unpack it,
// decompressing every entry in memory; nothing is written.
#pragma once

#include <cstdio>
#include <string>

#include "tools/minisign_keys.h"

// Prints one line per problem or warning to out, then a summary line with
// the entries and bytes checked. True when the launcher would extract all
// of it (warnings name entries it writes otherwise than their maker meant).
// The seal is checked too: its digests, and with key (null: none given) its
// signature by that key; so is the detached signature package_path.minisig
// when there is one, over every byte of the file. The package reader's own lines, on a package it
// cannot read, go to messages.
bool verify_package(const std::string& package_path, FILE* out, FILE* messages,
                    const PublicKey* key = nullptr);
