// The launchers that go into packages start on any Linux of their
// architecture, whatever C library the system has: each is fully static,
// yet loaded at a random address, and small enough to ride along in every
// package. The aarch64 one loads under 4, 16 and 64 KiB pages alike.
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "launcher/build_info.h"
#include "launcher/command_line.h"
#include "package/launcher_version.h"
#include "tests/test_support.h"

namespace {

constexpr size_t kLauncherSizeBound = 1572864;  // 1.5 MiB, with the Zstandard decoder

// The parts of an ELF file the checks below look at.
struct ElfImage {
  std::string bytes;
  Elf64_Ehdr header{};
  std::vector<Elf64_Phdr> segments;
  std::vector<Elf64_Shdr> sections;
};

template <typename T>
bool read_at(const std::string& bytes, size_t offset, T& value) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof value) return false;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return true;
}

// False when the file is not a 64-bit ELF file or its tables run past its end.
bool read_elf_image(const std::string& path, ElfImage& image) {
  image.bytes = read_file(path);
  if (!read_at(image.bytes, 0, image.header)) return false;
  if (std::memcmp(image.header.e_ident, ELFMAG, SELFMAG) != 0) return false;
  if (image.header.e_ident[EI_CLASS] != ELFCLASS64) return false;
  image.segments.resize(image.header.e_phnum);
  for (size_t i = 0; i < image.segments.size(); ++i) {
    if (!read_at(image.bytes, image.header.e_phoff + i * sizeof(Elf64_Phdr), image.segments[i]))
      return false;
  }
  image.sections.resize(image.header.e_shnum);
  for (size_t i = 0; i < image.sections.size(); ++i) {
    if (!read_at(image.bytes, image.header.e_shoff + i * sizeof(Elf64_Shdr), image.sections[i]))
      return false;
  }
  return true;
}

bool has_segment(const ElfImage& image, Elf64_Word type) {
  for (const Elf64_Phdr& segment : image.segments) {
    if (segment.p_type == type) return true;
  }
  return false;
}

// The tags of the dynamic section, which a static-pie keeps for its own
// relocation.
std::vector<Elf64_Sxword> dynamic_tags(const ElfImage& image) {
  std::vector<Elf64_Sxword> tags;
  for (const Elf64_Phdr& segment : image.segments) {
    if (segment.p_type != PT_DYNAMIC) continue;
    for (size_t at = 0; at + sizeof(Elf64_Dyn) <= segment.p_filesz; at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry;
      if (!read_at(image.bytes, segment.p_offset + at, entry) || entry.d_tag == DT_NULL) break;
      tags.push_back(entry.d_tag);
    }
  }
  return tags;
}

bool is_stripped(const ElfImage& image) {
  for (const Elf64_Shdr& section : image.sections) {
    if (section.sh_type == SHT_SYMTAB) return false;
  }
  return true;
}

// The bytes the loader maps: what stays of an unstripped file once stripped,
// give or take the section table.
size_t loaded_extent(const ElfImage& image) {
  size_t end = 0;
  for (const Elf64_Phdr& segment : image.segments) {
    if (segment.p_type == PT_LOAD) end = std::max<size_t>(end, segment.p_offset + segment.p_filesz);
  }
  return end;
}

struct LauncherBuild {
  const char* architecture;
  const char* path;  // empty when this build does not make it
  Elf64_Half machine;
};

void PrintTo(const LauncherBuild& build, std::ostream* out) { *out << build.architecture; }

#if defined(__aarch64__)
constexpr Elf64_Half kHostMachine = EM_AARCH64;
#else
constexpr Elf64_Half kHostMachine = EM_X86_64;
#endif

class StandaloneLauncher : public ::testing::TestWithParam<LauncherBuild> {
 protected:
  void SetUp() override {
    if (!LODRIN_STANDALONE_BUILD) GTEST_SKIP() << "not a standalone build";
    if (GetParam().path[0] == '\0') GTEST_SKIP() << "this build makes no such launcher";
    ASSERT_TRUE(read_elf_image(GetParam().path, image)) << GetParam().path;
  }
  ElfImage image;
};

TEST_P(StandaloneLauncher, NeedsNoLoaderAndNoSharedLibrary) {
  EXPECT_FALSE(has_segment(image, PT_INTERP)) << "names a program interpreter";
  std::vector<Elf64_Sxword> tags = dynamic_tags(image);
  EXPECT_EQ(std::count(tags.begin(), tags.end(), DT_NEEDED), 0) << "needs shared libraries";
}

TEST_P(StandaloneLauncher, IsPositionIndependentForItsArchitecture) {
  EXPECT_EQ(image.header.e_type, ET_DYN);
  EXPECT_EQ(image.header.e_machine, GetParam().machine);
}

// A build that keeps symbols and debug information (RelWithDebInfo, Debug)
// is held to the bound by what it would ship once stripped.
TEST_P(StandaloneLauncher, StaysWithinTheSizeBound) {
  size_t size = is_stripped(image) ? image.bytes.size() : loaded_extent(image);
  EXPECT_LE(size, kLauncherSizeBound);
}

// The version line lies whole in the image, behind its prefix, so that the
// generator reads it out of a package of either architecture; both
// launchers carry the one of this build.
TEST_P(StandaloneLauncher, CarriesTheVersionLineOfThisBuild) {
  EXPECT_NE(image.bytes.find(std::string(kVersionLineRecord) + '\0'), std::string::npos);
  int fd = open(GetParam().path, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_launcher_version_line(fd, static_cast<int64_t>(image.bytes.size())),
            version_line());
  close(fd);
}

// The methods it reads lie whole in the image, for the generator to find.
TEST_P(StandaloneLauncher, CarriesTheMethodsItReads) {
  EXPECT_EQ(std::string(kMethodsRecord), LODRIN_METHODS_RECORD_PREFIX "0 8 93");
  EXPECT_NE(image.bytes.find(std::string(kMethodsRecord) + '\0'), std::string::npos);
}

// A kernel maps a segment only at an offset and address that are multiples
// of its page size, up to 64 KiB on Arm servers.
TEST_P(StandaloneLauncher, AlignsLoadSegmentsForEveryPageSizeOfItsArchitecture) {
  if (GetParam().machine != EM_AARCH64) GTEST_SKIP() << "x86-64 Linux has 4 KiB pages only";
  for (const Elf64_Phdr& segment : image.segments) {
    if (segment.p_type != PT_LOAD) continue;
    EXPECT_GE(segment.p_align, 65536u);
    EXPECT_EQ(segment.p_offset % 65536, segment.p_vaddr % 65536);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, StandaloneLauncher,
                         ::testing::Values(LauncherBuild{"host", LODRIN_BINARY, kHostMachine},
                                           LauncherBuild{"aarch64", LODRIN_AARCH64_BINARY,
                                                         EM_AARCH64}),
                         [](const auto& info) { return std::string(info.param.architecture); });

}  // namespace
