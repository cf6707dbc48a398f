// The detached signature beside a signed package, PACKAGE.minisig: a
// standard minisign signature over every byte of the file, seal included,
// so that minisign -Vm PACKAGE checks the whole package as it is.
#pragma once

#include <cstdio>
#include <string>

#include "package/package_seal.h"
#include "tools/minisign_keys.h"

// Where the detached signature of the package at package_path lies, as
// minisign -Vm looks for it.
std::string detached_signature_path(const std::string& package_path);

// BLAKE2b-512 of every byte of the open file, from its start to its end:
// minisign's prehash of it. False, with errno set, when a read fails.
bool digest_whole_file(int fd, Digest& digest);

// Signs every byte of the finished package open as package_fd with key,
// under trusted_comment, and writes the .minisig text to out, mode 0644.
// signature_path names the file in messages. False after the failure's
// line in messages.
bool write_detached_signature(int package_fd, const SecretKey& key,
                              const std::string& trusted_comment, int out,
                              const std::string& signature_path, FILE* messages);

// Removes the detached signature of a package that is no longer signed;
// there being none is fine. False after the failure's line in messages.
bool remove_detached_signature(const std::string& signature_path, FILE* messages);
