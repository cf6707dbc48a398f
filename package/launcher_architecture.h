// Which architecture a package runs on: the launcher image at the start of
// the package is an ELF executable, and its header names the machine. Read
// by the generator's --inspect and --verify and by the launcher about
// itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The architectures lodrin's launcher is built for, by the names users give
// them; the ELF header's e_machine for each.
struct Architecture {
  const char* name;  // "x86-64", "aarch64"
  unsigned elf_machine;
};

// The architecture a word names: "x86-64", "x86_64" or "amd64"; "aarch64"
// or "arm64". Null for any other word.
const Architecture* find_architecture(const std::string& word);

// The architecture this program itself was built for; null when it is
// none of the above.
const Architecture* host_architecture();

// "x86-64, aarch64", for messages.
std::string supported_architecture_names();

enum class LauncherImageKind {
  kExecutable,       // an executable of a supported architecture
  kNotElf,           // too short for an ELF header, or no ELF magic
  kNotExecutable,    // ELF, but no 64-bit little-endian program
  kOtherMachine,     // an ELF program for an architecture no launcher is built for
};

struct LauncherImage {
  LauncherImageKind kind = LauncherImageKind::kNotElf;
  const Architecture* architecture = nullptr;  // set for kExecutable
  unsigned elf_machine = 0;                    // set from kOtherMachine on
  // What it is, for a message: "an aarch64 ELF executable", "not an ELF file", ...
  std::string description;
};

// Reads the ELF header in the first bytes of a launcher image (or of a
// package, which starts with one).
LauncherImage read_launcher_image(const unsigned char* bytes, size_t size);

// The same, read from the start of an open file with pread; a file that
// cannot be read counts as not ELF.
LauncherImage read_launcher_image(int fd);

// Where the launcher image at the start of the open file ends: past its
// last program segment and its section header table, whichever lies
// further. -1 when it is no launcher executable.
int64_t launcher_image_size(int fd);
