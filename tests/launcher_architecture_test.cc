// The architecture a package runs on, read from its launcher's ELF header,
// and the words that name an architecture.
#include "package/launcher_architecture.h"

#include <elf.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The baseline the table of cases varies: with a machine the reader knows, this header is accepted
// as it stands. Fields not set here stay zero, since the header is value-initialised.
Elf64_Ehdr program_header(unsigned machine) {
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_DYN;
  header.e_machine = static_cast<Elf64_Half>(machine);
  // Must be nonzero: an entry point of 0 is what marks the shared library case as no program.
  header.e_entry = 0x1040;
  return header;
}

// Copies the struct as it lies in memory, so the fields agree with the ELFDATA2LSB mark on a
// little-endian host. The explicit size keeps the zero bytes, which a plain C string would end at.
std::string bytes_of(const Elf64_Ehdr& header) {
  return std::string(reinterpret_cast<const char*>(&header), sizeof header);
}

struct ImageCase {
  const char* what;
  std::string bytes;
  LauncherImageKind kind;
  const char* architecture;  // null when none
  const char* description;
};

// Each kNotExecutable case changes one field of an otherwise accepted header, so a failure points
// at the check for that field. Keep it so when adding cases.
std::vector<ImageCase> image_cases() {
  Elf64_Ehdr executable = program_header(EM_AARCH64);
  executable.e_type = ET_EXEC;
  Elf64_Ehdr elf32 = program_header(EM_X86_64);
  elf32.e_ident[EI_CLASS] = ELFCLASS32;
  Elf64_Ehdr big_endian = program_header(EM_AARCH64);
  big_endian.e_ident[EI_DATA] = ELFDATA2MSB;
  Elf64_Ehdr object = program_header(EM_X86_64);
  object.e_type = ET_REL;
  Elf64_Ehdr no_entry = program_header(EM_X86_64);  // a shared library
  no_entry.e_entry = 0;
  const char* not_a_program = "an ELF file, but no 64-bit little-endian program";
  // The two length cases sit around the 64 bytes of an Elf64_Ehdr: 63 bytes with the magic intact
  // are still not ELF, while the script is padded past 64 so that its first bytes, not its size,
  // rule it out.
  return {
      {"static-pie", bytes_of(program_header(EM_X86_64)), LauncherImageKind::kExecutable,
       "x86-64", "an x86-64 ELF executable"},
      {"fixed address", bytes_of(executable), LauncherImageKind::kExecutable, "aarch64",
       "an aarch64 ELF executable"},
      {"risc-v", bytes_of(program_header(EM_RISCV)), LauncherImageKind::kOtherMachine, nullptr,
       "an ELF program for machine 243, not x86-64, aarch64"},
      {"32-bit", bytes_of(elf32), LauncherImageKind::kNotExecutable, nullptr, not_a_program},
      {"big-endian", bytes_of(big_endian), LauncherImageKind::kNotExecutable, nullptr,
       not_a_program},
      {"object file", bytes_of(object), LauncherImageKind::kNotExecutable, nullptr, not_a_program},
      {"no entry point", bytes_of(no_entry), LauncherImageKind::kNotExecutable, nullptr,
       not_a_program},
      {"cut short", bytes_of(program_header(EM_X86_64)).substr(0, 63),
       LauncherImageKind::kNotElf, nullptr, "not an ELF file"},
      {"script", "#!/bin/sh\nexec tool \"$@\"\n" + std::string(64, '\n'),
       LauncherImageKind::kNotElf, nullptr, "not an ELF file"},
      {"empty", "", LauncherImageKind::kNotElf, nullptr, "not an ELF file"},
  };
}

TEST(LauncherImage, TheElfHeaderNamesTheArchitectureOrWhyThereIsNone) {
  for (const ImageCase& c : image_cases()) {
    LauncherImage image = read_launcher_image(
        reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(image.kind, c.kind) << c.what;
    if (c.architecture == nullptr) {
      EXPECT_EQ(image.architecture, nullptr) << c.what;
    } else {
      // Stops the test before the null pointer would be followed on the next line; the remaining
      // cases are then not run.
      ASSERT_NE(image.architecture, nullptr) << c.what;
      EXPECT_STREQ(image.architecture->name, c.architecture) << c.what;
    }
    EXPECT_EQ(image.description, c.description) << c.what;
  }
}

// -1 is never an open descriptor, so reading from it fails, and that failure must come back as a
// kind rather than as an error of its own.
TEST(LauncherImage, AFileThatCannotBeReadIsNoElfFile) {
  EXPECT_EQ(read_launcher_image(-1).kind, LauncherImageKind::kNotElf);
}

// Matching is exact as to case: "arm64" gives aarch64, "ARM64" gives null.
TEST(Architecture, WordsUsersGiveNameTheTwoArchitectures) {
  const struct {
    const char* word;
    const char* name;  // null: refused
  } cases[] = {{"x86-64", "x86-64"}, {"x86_64", "x86-64"}, {"amd64", "x86-64"},
               {"aarch64", "aarch64"}, {"arm64", "aarch64"}, {"ARM64", nullptr},
               {"arm", nullptr}, {"i386", nullptr}, {"", nullptr}};
  for (const auto& c : cases) {
    const Architecture* architecture = find_architecture(c.word);
    if (c.name == nullptr) {
      EXPECT_EQ(architecture, nullptr) << c.word;
    } else {
      ASSERT_NE(architecture, nullptr) << c.word;
      EXPECT_STREQ(architecture->name, c.name) << c.word;
    }
  }
  ASSERT_NE(host_architecture(), nullptr);
}

}  // namespace
