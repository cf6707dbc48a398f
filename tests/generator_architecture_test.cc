// vevo_daver_adu --arch: a package for either architecture from the
// launchers installed with the generator, and the architecture that
// --inspect and --verify read from a package's launcher.
#include <elf.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/test_support.h"

namespace {

// Each test gets a fresh payload of one script and a scratch directory for the package. The
// generator runs as a separate process and is judged by its exit status, its output and the bytes
// of the package.
class GeneratorArchitecture : public ::testing::Test {
 protected:
  GeneratorArchitecture() {
    // The script is 26 bytes, 10 for its first line and 16 for its second, and is the only entry;
    // the --verify texts below count on both numbers.
    write_file(payload / "tool", "#!/bin/sh\necho \"tool: $*\"\n", 0755);
  }

  // Passes no --launcher itself, so the generator must look up an installed one unless the options
  // name it. Each call writes to the same package path, and the result is returned unchecked so
  // that refusals can be examined.
  ProcessResult generate(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {kGeneratorBinary, "-a", payload.path(), "-c", "tool %argv%",
                                     "-o", package};
    argv.insert(argv.end(), options.begin(), options.end());
    return run_process(argv);
  }

  // The package begins with its launcher, so comparing the prefix tells which one was used. An
  // empty launcher file would match the start of any package and therefore counts as no match.
  bool package_starts_with(const std::string& launcher) {
    std::string bytes = read_file(launcher);
    return !bytes.empty() && read_file(package).compare(0, bytes.size(), bytes) == 0;
  }

  // A package around a launcher image of the given bytes.
  void make_package_around(const std::string& launcher_bytes) {
    write_file(scratch / "launcher", launcher_bytes, 0755);
    ProcessResult made = run_process({kGeneratorBinary, "--launcher", scratch / "launcher", "-a",
                                      payload.path(), "-c", "tool %argv%", "-o", package});
    ASSERT_EQ(made.status, 0) << made.err;
  }

  TempDir payload, scratch;
  // Declared after scratch because members are initialized in order and this one needs the
  // directory.
  std::string package = scratch / "pkg.bin";
};

TEST_F(GeneratorArchitecture, EachNameOfAnArchitecturePicksItsInstalledLauncher) {
  const struct {
    const char* word;
    const char* launcher;
  } cases[] = {{"x86-64", kHostLodrinBinary}, {"x86_64", kHostLodrinBinary},
               {"amd64", kHostLodrinBinary},  {"aarch64", kAarch64LodrinBinary},
               {"arm64", kAarch64LodrinBinary}};
  for (const auto& c : cases) {
    if (c.launcher[0] == '\0') continue;  // a build without the aarch64 launcher
    ProcessResult result = generate({"--arch", c.word});
    ASSERT_EQ(result.status, 0) << c.word << ": " << result.err;
    EXPECT_TRUE(package_starts_with(c.launcher)) << c.word;
  }
  // Skipped only after the loop, so the x86-64 names are still checked in such a build.
  if (kAarch64LodrinBinary[0] == '\0') GTEST_SKIP() << "this build makes no aarch64 launcher";
}

TEST_F(GeneratorArchitecture, ANamedLauncherMustBeForTheArchitectureAskedFor) {
  if (kAarch64LodrinBinary[0] == '\0') GTEST_SKIP() << "this build makes no aarch64 launcher";
  ProcessResult named = generate({"--arch", "arm64", "--launcher", kAarch64LodrinBinary});
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_TRUE(package_starts_with(kAarch64LodrinBinary));

  // The fixture's scratch already holds the package made above; in a new directory the empty
  // listing shows that the refusal left nothing behind.
  TempDir elsewhere;
  std::string refused_package = elsewhere / "pkg.bin";
  ProcessResult refused =
      run_process({kGeneratorBinary, "--arch", "x86-64", "--launcher", kAarch64LodrinBinary, "-a",
                   payload.path(), "-c", "tool", "-o", refused_package});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, std::string("vevo_daver_adu: the launcher ") + kAarch64LodrinBinary +
                             " is an aarch64 ELF executable, not one for x86-64\n");
  EXPECT_EQ(list_dir(elsewhere.path()), std::vector<std::string>{});
}

TEST_F(GeneratorArchitecture, AnUnknownArchitectureIsAUsageError) {
  ProcessResult result = generate({"--arch", "riscv64"});
  // Status 2 marks a mistake in the command line, where a launcher that does not fit or is not
  // found gives 1.
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "vevo_daver_adu: unknown architecture riscv64 (known: x86-64, aarch64)\n"
            "Try 'vevo_daver_adu --help' for more information.\n");
  EXPECT_FALSE(path_exists(package));
}

// Without a launcher for the architecture beside it, the generator says
// where it looked.
TEST_F(GeneratorArchitecture, AMissingInstalledLauncherIsNamed) {
  // The search starts from the directory of the running program, so a copy in scratch looks in
  // scratch/../lib and scratch/lib, not beside the generator it was copied from.
  std::string copy = scratch / "vevo_daver_adu";
  write_file(copy, read_file(kGeneratorBinary), 0755);
  ProcessResult result = run_process({copy, "--arch", "aarch64", "-a", payload.path(), "-c",
                                      "tool", "-o", package});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "vevo_daver_adu: no launcher for aarch64 is installed with this program "
                        "(looked for " + scratch.path() + "/../lib/lodrin/aarch64/lodrin and " +
                        scratch.path() + "/lib/lodrin/aarch64/lodrin) (name one with --launcher)\n");
  EXPECT_FALSE(path_exists(package));
}

TEST_F(GeneratorArchitecture, InspectAndVerifyNameThePackagesArchitecture) {
  for (const char* launcher : {kHostLodrinBinary, kAarch64LodrinBinary}) {
    if (launcher[0] == '\0') continue;
    ASSERT_EQ(generate({"--launcher", launcher}).status, 0);
    // Compares pointers, not texts, which works because the loop takes its values from these same
    // constants.
    const char* name = launcher == kHostLodrinBinary ? "x86-64" : "aarch64";
    ProcessResult inspected = run_process({kGeneratorBinary, "--inspect", package});
    EXPECT_NE(inspected.out.find(std::string(" (") + name + ")\nSeal:"),
              std::string::npos)
        << inspected.out;
    ProcessResult verified = run_process({kGeneratorBinary, "--verify", package});
    EXPECT_EQ(verified.status, 0) << verified.out;
    EXPECT_EQ(verified.out,
              std::string("checked 1 entry, 26 bytes and the seal for ") + name + ": 0 problems, 0 warnings\n");
  }
}

// A package is refused when its launcher cannot start on any machine lodrin
// is built for; the entries are still checked.
TEST_F(GeneratorArchitecture, VerifyRefusesALauncherThatIsNoExecutableOfAKnownArchitecture) {
  std::string riscv = read_file(kHostLodrinBinary);
  // ELF stores e_machine in two bytes, low byte first here. EM_RISCV is 243, or 0xF3, which fits
  // in the low byte, so the high one is cleared.
  riscv[offsetof(Elf64_Ehdr, e_machine)] = static_cast<char>(EM_RISCV);
  riscv[offsetof(Elf64_Ehdr, e_machine) + 1] = 0;
  std::string elf32 = read_file(kHostLodrinBinary);
  // Only the class byte changes; the machine field is left as it was, so the refusal must come
  // from the class.
  elf32[EI_CLASS] = ELFCLASS32;
  const struct {
    std::string launcher;
    std::string problem;
    std::string architecture_line;
  } cases[] = {
      {"#!/bin/sh\nexit 0\n", "it is not an ELF file",
       "no architecture: the launcher is not an ELF file"},
      {riscv, "it is an ELF program for machine 243, not x86-64, aarch64",
       "no architecture: the launcher is an ELF program for machine 243, not x86-64, aarch64"},
      {elf32, "it is an ELF file, but no 64-bit little-endian program",
       "no architecture: the launcher is an ELF file, but no 64-bit little-endian program"},
  };
  for (const auto& c : cases) {
    make_package_around(c.launcher);
    ProcessResult verified = run_process({kGeneratorBinary, "--verify", package});
    EXPECT_EQ(verified.status, 1);
    EXPECT_EQ(verified.out, "problem: the launcher is not an ELF executable for x86-64, aarch64: " +
                                c.problem + "\nchecked 1 entry, 26 bytes and the seal: 1 problem, 0 warnings\n");
    // --inspect only describes the package, so it ends with 0 and puts the reason where the
    // architecture would stand.
    ProcessResult inspected = run_process({kGeneratorBinary, "--inspect", package});
    EXPECT_EQ(inspected.status, 0);
    EXPECT_NE(inspected.out.find(" (" + c.architecture_line + ")\nSeal:"),
              std::string::npos)
        << inspected.out;
  }
}

}  // namespace
