/*
 * Maps architecture names and ELF machine numbers to one table of supported architectures, and
 * judges by its header whether a file is a program for one of them. The architecture pointers
 * handed out point into that static table, so they stay valid and nobody frees them. The size
 * calculation first puts the file through the same header check.
 */
#include "package/launcher_architecture.h"

#include <elf.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/file_io.h"

namespace {

// The aliases refer to these entries by index, so a reordering here must be followed there.
constexpr Architecture kArchitectures[] = {{"x86-64", EM_X86_64}, {"aarch64", EM_AARCH64}};

// Other names in use: the kernel's and the compilers' (x86_64), Debian's
// (amd64, arm64).
struct Alias {
  const char* word;
  const Architecture* architecture;
};
constexpr Alias kAliases[] = {{"x86_64", &kArchitectures[0]},
                              {"amd64", &kArchitectures[0]},
                              {"arm64", &kArchitectures[1]}};

const Architecture* architecture_of_machine(unsigned machine) {
  for (const Architecture& architecture : kArchitectures) {
    if (architecture.elf_machine == machine) return &architecture;
  }
  return nullptr;
}

LauncherImage image_of_kind(LauncherImageKind kind, std::string description) {
  LauncherImage image;
  image.kind = kind;
  image.description = std::move(description);
  return image;
}

}  // namespace

const Architecture* find_architecture(const std::string& word) {
  // Matching is exact and case-sensitive: "amd64" is found through the aliases, "AMD64" gives
  // null.
  for (const Architecture& architecture : kArchitectures) {
    if (word == architecture.name) return &architecture;
  }
  for (const Alias& alias : kAliases) {
    if (word == alias.word) return alias.architecture;
  }
  return nullptr;
}

// Settled at compile time: the architecture this program was built for, null for any other than
// these two.
const Architecture* host_architecture() {
#if defined(__x86_64__)
  return architecture_of_machine(EM_X86_64);
#elif defined(__aarch64__)
  return architecture_of_machine(EM_AARCH64);
#else
  return nullptr;
#endif
}

std::string supported_architecture_names() {
  std::string names;
  for (const Architecture& architecture : kArchitectures) {
    if (!names.empty()) names += ", ";
    names += architecture.name;
  }
  return names;
}

LauncherImage read_launcher_image(const unsigned char* bytes, size_t size) {
  Elf64_Ehdr header;
  // The size is tested first, so that neither the comparison nor the copy below reads past a short
  // buffer.
  if (size < sizeof header || std::memcmp(bytes, ELFMAG, SELFMAG) != 0) {
    return image_of_kind(LauncherImageKind::kNotElf, "not an ELF file");
  }
  std::memcpy(&header, bytes, sizeof header);
  // Both architectures are 64-bit and little-endian; a big-endian header's
  // fields would read byte-swapped here.
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      (header.e_type != ET_EXEC && header.e_type != ET_DYN) || header.e_entry == 0) {
    // Object files end up here, as do shared libraries without an entry point. ET_DYN itself
    // passes, because position-independent executables carry that type.
    return image_of_kind(LauncherImageKind::kNotExecutable,
                         "an ELF file, but no 64-bit little-endian program");
  }
  LauncherImage image;
  image.elf_machine = header.e_machine;
  image.architecture = architecture_of_machine(header.e_machine);
  if (image.architecture == nullptr) {
    image.kind = LauncherImageKind::kOtherMachine;
    image.description = "an ELF program for machine " + std::to_string(header.e_machine) +
                        ", not " + supported_architecture_names();
    return image;
  }
  image.kind = LauncherImageKind::kExecutable;
  image.description = std::string("an ") + image.architecture->name + " ELF executable";
  return image;
}

LauncherImage read_launcher_image(int fd) {
  unsigned char header[sizeof(Elf64_Ehdr)];
  ssize_t got = read_at(fd, header, sizeof header, 0);
  // A failed read counts as zero bytes and so is reported as not an ELF file.
  return read_launcher_image(header, got > 0 ? static_cast<size_t>(got) : 0);
}

// The size is the farthest end among the section header table, the program header table and the
// segments' file contents, so data appended behind them is not counted. A section table at 9000
// with 30 entries of 64 bytes ends at 10920; a segment at 8000 with 500 bytes ends at 8500 and
// changes nothing.
int64_t launcher_image_size(int fd) {
  Elf64_Ehdr header;
  if (read_launcher_image(fd).kind != LauncherImageKind::kExecutable ||
      read_at(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      header.e_phentsize != sizeof(Elf64_Phdr)) {
    return -1;
  }
  // Widened before multiplying, as the product of two 16-bit fields can exceed an int.
  uint64_t end = header.e_shoff + uint64_t{header.e_shnum} * header.e_shentsize;
  end = std::max<uint64_t>(end, header.e_phoff + uint64_t{header.e_phnum} * sizeof(Elf64_Phdr));
  for (uint16_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    int64_t at = static_cast<int64_t>(header.e_phoff + i * sizeof segment);
    if (read_at(fd, &segment, sizeof segment, at) != static_cast<ssize_t>(sizeof segment)) return -1;
    // p_filesz rather than p_memsz: zero-filled memory such as .bss takes no room in the file.
    end = std::max<uint64_t>(end, segment.p_offset + segment.p_filesz);
  }
  return static_cast<int64_t>(end);
}
