// The launcher options that look at a package and run nothing, on real
// packages: as user nobody, with every file system it could write to
// read-only, from a deleted directory and from one of more than 1,024
// bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "command/shell_quote.h"
#include "launcher/command_line.h"
#include "package/package_seal.h"
#include "tests/output_capture.h"
#include "tests/test_support.h"
#include "tests/zip_fixtures.h"
#include "tools/directory_zipper.h"

namespace {

// Running this would leave ran.txt in the current directory, so a directory still empty after an
// inspection shows that the command was not started. The text is 29 bytes long, the size that the
// listing gives for tool.
const char kToolScript[] = "#!/bin/sh\necho ran > ran.txt\n";
// The two blanks in the middle and the one at the end are deliberate: the info test expects them
// back unchanged between the brackets.
const char kTemplate[] = "tool -u %current-dir%  %argv% ";

// Being root is not enough, as a container may still refuse a new mount namespace, so one is
// really tried. Where this is false, expect_everywhere makes only its plain run.
bool mount_namespaces_usable() {
  return getuid() == 0 && std::system("unshare -m true 2>/dev/null") == 0;
}

// Puts a blank before each word, the first too, so that the result can be appended straight to a
// command; no words give an empty string.
std::string shell_words(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += " " + quote_shell_word(word);
  return text;
}

// The help text, as the launcher's own functions print it.
std::string all_launcher_options() {
  // The capture works on descriptor 1 itself, so it also holds output that goes round stdio.
  // text() puts the real stdout back before it reads the file.
  OutputCapture out(1);
  print_all_launcher_options(true);
  return out.text();
}

// Builds a real package from a small payload, then compares the exact output, messages and status
// of inspecting it. SetUp fills the archive and wraps it into the package; a test that needs other
// contents changes the archive or calls build again, which replaces the package. Most tests then
// go through expect_everywhere, which repeats one command line under several conditions and wants
// the same answer from each.
class PackageInspection : public ::testing::Test {
 protected:
  void SetUp() override {
    // Readable and searchable for nobody.
    chmod(scratch.path().c_str(), 0755);
    // Nobody may write here, so an empty listing after a run means that the launcher wrote
    // nothing, not that it was unable to.
    chmod(caller.path().c_str(), 0777);
    std::string payload = scratch / "payload";
    mkdir(payload.c_str(), 0755);
    mkdir((payload + "/data").c_str(), 0755);
    // The sizes and modes below are repeated in the expected texts: 29 + 5000 + 13 = 5042 bytes
    // unpacked. Changing a file here means changing those too.
    write_file(payload + "/tool", kToolScript, 0755);
    write_file(payload + "/data/firmware.dat", std::string(5000, 'f'), 0644);
    write_file(payload + "/ca-bundle.crt", "certificates\n", 0600);
    // 2024-03-01T12:34:56Z, an even second as the archive keeps it.
    for (const char* name : {"tool", "data/firmware.dat", "ca-bundle.crt", "data", "."}) {
      // The times are set only after all files are written, because creating a file in a directory
      // renews the directory's own time.
      struct utimbuf times = {1709296496, 1709296496};
      utime((payload + "/" + name).c_str(), &times);
    }
    archive = scratch / "payload.zip";
    ASSERT_TRUE(zip_directory_tree(payload, archive, stderr));
    // A test can thus use the package at once, sealed and without an extra tool command.
    build(kTemplate, nullptr);
  }

  // Wraps whatever archive names at the time of the call, so a test that writes another archive
  // must do so first. A null extra_tool_command leaves the extra tool out, while an empty string
  // would still count as having one.
  void build(const std::string& command_template, const char* extra_tool_command) {
    PackageContents contents;
    contents.archive_path = archive;
    contents.command_template = command_template;
    contents.has_extra_tool = extra_tool_command != nullptr;
    if (extra_tool_command != nullptr) contents.extra_tool_command = extra_tool_command;
    make_package(contents, package);
    chmod(package.c_str(), 0755);
  }

  // Without a seal the trailer is the last thing in the package, which lets a test put a seal of
  // its own, or stray bytes, right behind it.
  void make_unsealed_package() {
    PackageContents contents;
    contents.archive_path = archive;
    contents.command_template = kTemplate;
    contents.sealed = false;
    make_package(contents, package);
    chmod(package.c_str(), 0755);
  }

  // Runs the package as nobody in a mount namespace where /, /tmp and
  // /dev/shm are read-only, from cwd; with delete_cwd, cwd is removed
  // before the package starts.
  ProcessResult inspect_read_only(const std::vector<std::string>& args, const std::string& cwd,
                                  bool delete_cwd = false) {
    // The shell enters cwd first, while it is still root and nothing has been remounted;
    // everything after that keeps this working directory.
    std::string script = "cd " + quote_shell_word(cwd) + " && ";
    // This has to come before the mounts, since nothing can be removed from a read-only file
    // system. The shell stays in the directory although it no longer has a name.
    if (delete_cwd) script += "rmdir " + quote_shell_word(cwd) + " && ";
    // Mounts are made private first, so that none of the changes spread outside the namespace.
    // Binding /tmp onto itself makes it a mount point, which the read-only remount needs. /dev/shm
    // may not be mounted at all, so its failure is ignored. Root is given up last, because
    // mounting needs it, and exec makes the package's status the status of the whole script.
    script +=
        "mount --make-rprivate / && mount -o remount,bind,ro / && "
        "mount --bind /tmp /tmp && mount -o remount,bind,ro /tmp && "
        "{ mount -o remount,bind,ro /dev/shm 2>/dev/null || true; } && "
        "TZ=UTC0 exec setpriv --reuid=65534 --regid=65534 --clear-groups " +
        quote_shell_word(package) + shell_words(args);
    return run_process({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script});
  }

  // A directory whose path is longer than 1,024 bytes.
  std::string long_directory() {
    // Each round adds 101 bytes, a slash and 100 letters, until the path is longer than 1,100. A
    // parent path of 20 bytes gives 1,030 after ten rounds and 1,131 after eleven. A second call
    // in the same test finds the directories there already, ignores the failing mkdir and returns
    // the same path.
    chmod(deep_parent.path().c_str(), 0755);
    std::string deep = deep_parent.path();
    while (deep.size() <= 1100) {
      deep += "/" + std::string(100, 'd');
      mkdir(deep.c_str(), 0755);
    }
    return deep;
  }

  // Both arguments are given as the launcher displays them, brackets and escapes included. The
  // attachment stands right behind the launcher image, so its offset is the size of the launcher
  // binary. The entry line is fixed and fits only the payload from SetUp, and the seal line comes
  // last, which the signature test relies on when it cuts that line off.
  std::string expected_info(const std::string& command_line, const std::string& extra_tool) {
    std::string launcher = read_file(kLodrinBinary);
    std::string zip = read_file(archive);
    return "Package:            [" + package + "]\n" +
           "Layout version:     [2.0]\n" +
           "Command template:   " + command_line + "\n" +
           "Extra tool command: " + extra_tool + "\n" +
           "Attachment:         " + std::to_string(zip.size()) + " bytes at offset " +
           std::to_string(launcher.size()) + "\n" +
           "Entries:            4, 5042 bytes unpacked\n" +
           "Launcher:           " + version_line() + " (" + kArchitecture + ")\n" +
           kUnsignedSeal;
  }

  // Every way of running the inspection gives the same answer.
  void expect_everywhere(const std::vector<std::string>& args, const std::string& out,
                         const std::string& err, int status) {
    // Runs the package once as nobody from caller, then, where mount namespaces work, twice more
    // with read-only file systems: from the long directory and from a deleted one below it.
    // Output, messages and status must be identical each time.
    SCOPED_TRACE(shell_words(args));
    std::vector<std::string> words = args;
    words.insert(words.begin(), package);
    ProcessOptions as_nobody;
    as_nobody.as_nobody = true;
    as_nobody.set_env["TZ"] = "UTC0";
    as_nobody.cwd = caller.path();
    // Taken before the run, so that a file created or removed beside the package shows up as a
    // difference afterwards.
    std::vector<std::string> beside_package = list_tree(scratch.path());
    ProcessResult plain = run_process(words, as_nobody);
    EXPECT_EQ(plain.out, out);
    EXPECT_EQ(plain.err, err);
    EXPECT_EQ(plain.status, status);
    // Only the plain run needs these two comparisons: it is the one that could have written
    // something.
    EXPECT_EQ(list_dir(caller.path()), std::vector<std::string>{});
    EXPECT_EQ(list_tree(scratch.path()), beside_package);
    if (!mount_namespaces_usable()) return;
    std::string deep = long_directory();
    for (bool delete_cwd : {false, true}) {
      std::string cwd = delete_cwd ? deep + "/gone" : deep;
      // The script removes this directory on each run, so it is made anew here for every call.
      if (delete_cwd) mkdir(cwd.c_str(), 0755);
      ProcessResult result = inspect_read_only(args, cwd, delete_cwd);
      EXPECT_EQ(result.out, out) << "delete_cwd " << delete_cwd;
      EXPECT_EQ(result.err, err) << "delete_cwd " << delete_cwd;
      EXPECT_EQ(result.status, status) << "delete_cwd " << delete_cwd;
    }
  }

  static constexpr const char* kUnsignedSeal =
      "Seal:               BLAKE2b-512 digests of the launcher image, the attachment and the "
      "trailer; unsigned\n";
  // The launcher's, as its ELF header gives it.
  const std::string kArchitecture = architecture_under_test();

  TempDir scratch;
  TempDir caller;
  TempDir deep_parent;
  std::string archive;
  // This initializer uses scratch, and members are initialized in the order of their declaration,
  // so scratch has to stay above it.
  std::string package = scratch / "pkg.bin";
};

TEST_F(PackageInspection, InfoShowsTheStoredTextsAsStored) {
  expect_everywhere({"--sfx-info"}, expected_info("[tool -u %current-dir%  %argv% ]", "none"),
                    "", 0);
  // Control characters come out as escapes, the tab as \x09 and the escape character as \x1b, so a
  // stored text cannot steer the terminal. A backslash is not doubled: the stored \x at the end is
  // shown as it is.
  build("tool\t\x1b[2Jx \\x", "flash %device%");
  // The words behind --sfx-info, which would otherwise be meant for the packaged command, do not
  // change the answer.
  expect_everywhere({"--sfx-info", "-h", "other words"},
                    expected_info("[tool\\x09\\x1b[2Jx \\x]", "[flash %device%]"), "", 0);
}

// The entries come in order of name, not in the order SetUp wrote them. The directory data has an
// entry of its own, stored with size 0, while the top directory has none, which makes four.
TEST_F(PackageInspection, ListShowsEachEntryAsTheLauncherWritesIt) {
  expect_everywhere({"--sfx-list"},
                    "Type  Mode          Size  Method   Modified (UTC)        Name\n"
                    "file  0600            13  deflate  2024-03-01T12:34:56Z  ca-bundle.crt\n"
                    "dir   0755             0  stored   2024-03-01T12:34:56Z  data/\n"
                    "file  0644          5000  deflate  2024-03-01T12:34:56Z  data/firmware.dat\n"
                    "file  0755            29  deflate  2024-03-01T12:34:56Z  tool\n"
                    "4 entries, 5042 bytes\n",
                    "", 0);
}

// The name's second half is covered by expect_everywhere, which compares the directories before
// and after and repeats the check where nothing can be written.
TEST_F(PackageInspection, CheckReadsEveryEntryAndWritesNothing) {
  expect_everywhere({"--sfx-check"},
                    "checked 4 entries, 5042 bytes and the seal: 0 problems, 0 warnings\n", "", 0);
}

// An archive with one entry of each kind the launcher does not write as
// stored, and one whose data was changed after it was stored.
class HostileInspection : public PackageInspection {
 protected:
  // The base SetUp has to run first, as it opens the directories to nobody. Afterwards archive is
  // pointed at the new file, so that build wraps this one instead of the payload.
  void SetUp() override {
    PackageInspection::SetUp();
    archive = scratch / "hostile.zip";
    // The optional third and fourth values are the mode and the compression method: 0120777 marks
    // a symbolic link, 0 is stored. Entries without them appear in the listing as 0644 and
    // deflate.
    write_zip_fixture(archive, {{"good", "data"},
                                {"../up", "outside"},
                                {"link", "good", 0120777, 0},
                                {"bz", "xx", 0100644, 12},
                                {"dup", "one"},
                                {"dup", "two"},
                                {"stored", "0123456789", 0100644, 0},
                                {"late\x1b[2J", "x"}});
    // The entry is stored uncompressed, so its digits can be found in the archive as they are.
    // Turning the last one from 9 into 8 keeps the length and leaves the recorded CRC-32 that of
    // the old data, so only the checksum gives the change away.
    std::string bytes = read_file(archive);
    size_t data = bytes.find("0123456789");
    // Without this stop, npos + 9 would wrap round to 8 and the change would land in the archive's
    // first bytes.
    ASSERT_NE(data, std::string::npos);
    bytes[data + 9] = '8';
    write_file(archive, bytes);
    build("good", nullptr);
  }
};

// The listing succeeds with status 0 whatever it marks. The four counted are ../up, link, bz and
// the first dup. The changed data of stored goes unmarked here; only --sfx-check reports it. The
// sizes add up to 4 + 7 + 4 + 2 + 3 + 3 + 10 + 1 = 34.
TEST_F(HostileInspection, ListMarksWhatIsNotWrittenAsStored) {
  expect_everywhere(
      {"--sfx-list"},
      "Type  Mode          Size  Method   Modified (UTC)        Name\n"
      "file  0644             4  deflate  2020-01-01T00:00:00Z  good\n"
      "file  0644             7  deflate  2020-01-01T00:00:00Z  ../up  (passed over: absolute name or one "
      "with a \"..\" component (\"/\" and \"\\\" both separate), which the launcher passes "
      "over)\n"
      "link  0777             4  stored   2020-01-01T00:00:00Z  link  (written as a plain file holding the "
      "link's target)\n"
      "file  0644             2  12       2020-01-01T00:00:00Z  bz  (fails the run: compression method 12, "
      "which the launcher cannot unpack (only stored, deflated and Zstandard))\n"
      "file  0644             3  deflate  2020-01-01T00:00:00Z  dup  (passed over: replaced by entry 'dup', "
      "a later file of the same name)\n"
      "file  0644             3  deflate  2020-01-01T00:00:00Z  dup\n"
      "file  0644            10  stored   2020-01-01T00:00:00Z  stored\n"
      "file  0644             1  deflate  2020-01-01T00:00:00Z  late\\x1b[2J\n"
      "8 entries, 34 bytes; 4 not written as stored\n",
      "", 0);
}

// One problem does not end the check: all entries are gone through and the summary follows. The
// link is merely a warning, so the problems are ../up, bz, the first dup and stored, and they make
// the status 252. The findings are the answer itself and go to stdout, leaving stderr empty.
TEST_F(HostileInspection, CheckReportsEveryProblemThenFails) {
  expect_everywhere(
      {"--sfx-check"},
      "problem: entry ../up: absolute name or one with a \"..\" component (\"/\" and \"\\\" "
      "both separate), which the launcher passes over\n"
      "warning: entry link: a symbolic link, which the launcher writes as a plain file holding "
      "the link's target\n"
      "problem: entry bz: compression method 12, which the launcher cannot unpack (only stored, "
      "deflated and Zstandard)\n"
      "problem: entry dup: replaced by entry 'dup', a later file of the same name\n"
      "problem: entry stored: CRC-32 of the data is d183f750, the record says a684c7c6\n"
      "checked 8 entries, 34 bytes and the seal: 4 problems, 1 warning\n",
      "", 252);
}

// The words around --sfx-help are ignored.
TEST_F(PackageInspection, HelpNeedsNoPackage) {
  expect_everywhere({"x", "--sfx-help", "-v"}, all_launcher_options(), "", 0);
  // The bare launcher has no attachment behind it, and help is answered all the same.
  ProcessResult alone = run_process({kLodrinBinary, "--sfx-help"});
  EXPECT_EQ(alone.out, all_launcher_options());
  EXPECT_EQ(alone.status, 0);
}

// The repeated help is printed twice, once at each place, not merged into one.
TEST_F(PackageInspection, SeveralAreAnsweredInTheOrderGiven) {
  expect_everywhere({"--sfx-help", "--sfx-info", "--sfx-help"},
                    all_launcher_options() + expected_info("[tool -u %current-dir%  %argv% ]",
                                                           "none") +
                        all_launcher_options(),
                    "", 0);
}

// The valid --sfx-info stands first and still prints nothing, so all words are looked at before
// any is answered. A near miss brings a suggestion.
TEST_F(PackageInspection, UnknownLauncherWordIsRefusedBeforeAnything) {
  expect_everywhere({"--sfx-info", "--sfx-extract-onyl"}, "",
                    "-E- Unknown launcher option --sfx-extract-onyl; did you mean "
                    "--sfx-extract-only? --sfx-help lists them\n",
                    252);
  // The same refusal holds beside an option that extracts. This word resembles no option, so the
  // message makes no suggestion.
  ProcessResult run = run_process({package, "--sfx-extract-only", "--sfx-bogus"});
  EXPECT_EQ(run.err, "-E- Unknown launcher option --sfx-bogus; --sfx-help lists them\n");
  EXPECT_EQ(run.status, 252);
  EXPECT_EQ(list_dir(caller.path()), std::vector<std::string>{});
}

TEST_F(PackageInspection, AnUnreadablePackageIsAProblem) {
  // The failed --sfx-info does not keep the following --sfx-help from being answered, but the
  // status stays 252.
  ProcessResult alone = run_process({kLodrinBinary, "--sfx-info", "--sfx-help"});
  EXPECT_EQ(alone.out, all_launcher_options());
  EXPECT_EQ(alone.err,
            "-E- Failed to find version pattern, vevo_daver_adu is older than expected : '2.0', "
            "make sure to have the latest KEZ\n");
  EXPECT_EQ(alone.status, 252);

  // An attachment that is no archive: the trailer's lines, then the failure.
  write_file(scratch / "not.zip", "no archive here");
  // The trailer is well formed and only the attachment is wrong, so the fields from the trailer
  // can still be shown.
  PackageContents contents;
  contents.archive_path = scratch / "not.zip";
  contents.command_template = "tool";
  make_package(contents, package);
  ProcessResult result = run_process({package, "--sfx-info"});
  // Compared from the attachment line on: the line counting the entries is absent, while the
  // launcher and seal lines still follow. The 15 bytes are the length of "no archive here".
  std::string out = result.out;
  EXPECT_EQ(out.substr(out.find("Attachment:")),
            "Attachment:         15 bytes at offset " +
                std::to_string(read_file(kLodrinBinary).size()) + "\nLauncher:           " +
                version_line() + " (" + kArchitecture + ")\n" + kUnsignedSeal);
  EXPECT_EQ(result.err, "-E- No valid attachment found\n");
  EXPECT_EQ(result.status, 252);
}

// A seal with a signature in minisign's form, of key ID 807060504030201
// (minisign prints key IDs without leading zeros):
// what the package shows of it, never checked by the package.
TEST_F(PackageInspection, InfoShowsTheSignatureAndWhoChecksIt) {
  make_unsealed_package();
  // The regions are the launcher image, the attachment and the trailer, in this order. The third
  // is whatever remains, which is right only because the package has no seal yet.
  int64_t sizes[kRegionCount];
  std::string bytes = read_file(package);
  sizes[0] = static_cast<int64_t>(read_file(kLodrinBinary).size());
  sizes[1] = static_cast<int64_t>(read_file(archive).size());
  sizes[2] = static_cast<int64_t>(bytes.size()) - sizes[0] - sizes[1];
  PackageSeal seal;
  Digest digests[kRegionCount];
  int fd = open(package.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(digest_regions(fd, sizes, digests));
  close(fd);
  for (size_t i = 0; i < kRegionCount; ++i) seal.regions[i] = {sizes[i], digests[i]};
  seal.signature_text =
      "untrusted comment: signature from a key of the maker\n"
      "RUQBAgMEBQYHCAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
      "AAAAA=\n"
      "trusted comment: timestamp:1700000000\tfile:pkg.bin\n"
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==\n";
  // The seal goes behind the bytes it describes, so adding it leaves the three digests valid.
  write_file(package, bytes + encode_seal(seal), 0755);
  std::string info = expected_info("[tool -u %current-dir%  %argv% ]", "none");
  // Drops the last line, the one for an unsigned seal, and puts the lines of a signed one in its
  // place. The tab in the claimed comment is escaped like one in a command.
  info = info.substr(0, info.size() - std::string(kUnsignedSeal).size()) +
         "Seal:               BLAKE2b-512 digests of the launcher image, the attachment and the "
         "trailer; with a signature\n"
         "Signature:          present, NOT checked by the package (anyone can copy one in); "
         "claimed key ID 807060504030201\n"
         "Claimed comment:    [timestamp:1700000000\\x09file:pkg.bin]\n"
         "Check it with:      minisign -Vm PACKAGE -p PUBLIC_KEY_FILE\n"
         "                    vevo_daver_adu --verify PACKAGE --key PUBLIC_KEY_FILE\n";
  expect_everywhere({"--sfx-info"}, info, "", 0);
  // An unchecked signature is neither a problem nor a warning: the summary mentions it and the
  // status stays 0.
  expect_everywhere({"--sfx-check"},
                    "checked 4 entries, 5042 bytes and the seal: 0 problems, 0 warnings; its "
                    "signature was NOT checked: anyone can copy one in (check it with minisign "
                    "-Vm or vevo_daver_adu --verify --key)\n",
                    "", 0);
}

// A missing seal alone passes with status 0. With 8 bytes added behind the trailer the warning
// gives way to a problem, not both, and the status becomes 252.
TEST_F(PackageInspection, UnsealedPackageIsAWarningBytesBehindItAProblem) {
  make_unsealed_package();
  ProcessResult info = run_process({package, "--sfx-info"});
  EXPECT_EQ(info.out.substr(info.out.rfind("Seal:")), "Seal:               none\n");
  ProcessResult check = run_process({package, "--sfx-check"});
  EXPECT_EQ(check.out,
            "warning: no seal: nothing shows that the package's bytes are those it was made "
            "with\n"
            "checked 4 entries, 5042 bytes: 0 problems, 1 warning\n");
  EXPECT_EQ(check.status, 0);

  write_file(package, read_file(package) + "appended", 0755);
  info = run_process({package, "--sfx-info"});
  EXPECT_EQ(info.out.substr(info.out.rfind("Seal:")),
            "Seal:               none\n"
            "                    8 bytes follow the trailer\n");
  // Whatever follows a trailer and is no seal may be what another package
  // put behind it: a problem, though the run steps over it.
  check = run_process({package, "--sfx-check"});
  EXPECT_EQ(check.out,
            "problem: 8 bytes follow the trailer and they are no seal\n"
            "checked 4 entries, 5042 bytes: 1 problem, 0 warnings\n");
  EXPECT_EQ(check.status, 252);
}

// One byte changed in each part of a package, or its last byte cut off:
// --sfx-check fails, and names what differs. The launcher image's byte is
// one of its section headers, which nothing loads: a changed instruction
// would stop the check itself, as a package cut in half is no program any
// more. Those are for vevo_daver_adu --verify --key to find.
TEST_F(PackageInspection, CheckCatchesEveryTamperedPart) {
  // Replaces the payload with one stored and one deflated entry, so that the test knows where data
  // of each kind lies.
  write_zip_fixture(archive, {{"stored.txt", "0123456789", 0100644, 0},
                              {"deflated.txt", std::string(4000, 'd') + "end", 0100644, 8}});
  build("tool %argv%", "flash %device%");
  const std::string bytes = read_file(package);
  const size_t launcher = read_file(kLodrinBinary).size();
  const std::string zip = read_file(archive);
  // The offsets follow the package's order: launcher image, attachment, trailer, seal. Within the
  // attachment, central is the first record of the central directory, that of stored.txt; its CRC
  // lies 16 bytes in.
  const size_t seal_start = bytes.size() - seal_length(bytes);
  const size_t trailer_start = launcher + zip.size();
  const size_t central = launcher + zip.find("PK\x01\x02");
  const char kAttachment[] = "problem: seal: the attachment differs from its digest\n";
  const char kTrailer[] = "problem: seal: the trailer differs from its digest\n";
  const char kStoredData[] =
      "problem: entry stored.txt: CRC-32 of the data is 00f3cc72, the record says a684c7c6\n";
  // The offsets in the cases count from these starts. In the trailer, 260 is the 256-byte command
  // field and the 4-byte length, and 32 the marker behind them, so + 1 is the second byte of the
  // extra tool command. The layout version fills the trailer's last 8 bytes, hence seal_start - 8.
  // In the seal, 12 skips "blake2b-512 " to reach the first digit of the launcher image's digest.
  struct Case {
    const char* label;
    size_t at;  // the byte flipped; npos: cut to keep instead
    size_t keep;
    std::vector<std::string> expected;  // each somewhere in stdout and stderr
  } cases[] = {
      {"launcher image", launcher - 10, 0,
       {"problem: seal: the launcher image differs from its digest\n"}},
      {"stored entry", launcher + zip.find("0123456789") + 3, 0, {kStoredData, kAttachment}},
      {"deflated entry", launcher + zip.find("deflated.txt") + 12 + 3, 0,
       {"problem: entry deflated.txt: its data does not unpack as recorded", kAttachment}},
      {"central directory, a CRC", central + 16, 0,
       {"problem: entry stored.txt: its data does not unpack as recorded (error -103 with "
        "zipfile in unzOpenCurrentFilePassword)\n",
        kAttachment}},
      {"command field", trailer_start + 1, 0, {kTrailer}},
      {"extra tool field", trailer_start + 260 + 32 + 1, 0, {kTrailer}},
      {"version field", seal_start - 8, 0,
       {"-E- Extractor layout version : '", "' differs than expected '2.0'"}},
      {"seal", seal_start + bytes.substr(seal_start).find("blake2b-512 ") + 12, 0,
       {"problem: seal: the launcher image differs from its digest\n"}},
      {"cut by a byte", std::string::npos, bytes.size() - 1, {"problem: seal: "}},
  };
  // Each case starts from the unchanged bytes, so the damage never adds up.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string changed = c.at == std::string::npos ? bytes.substr(0, c.keep) : bytes;
    // A hex digit of the seal stays one: 'f' ^ 1 would be 'g', a damaged line.
    if (c.at != std::string::npos) {
      char& byte = changed[c.at];
      // 'a' needs its own case as well, since 'a' ^ 1 is a backquote. The other digits stay
      // hexadecimal: '3' becomes '2', 'b' becomes 'c'.
      byte = byte == 'a' ? 'b' : byte == 'f' ? 'e' : byte ^ 1;
    }
    write_file(package, changed, 0755);
    ProcessResult result = run_process({package, "--sfx-check"});
    EXPECT_EQ(result.status, 252) << result.out << result.err;
    // Both streams are searched together, because findings go to stdout and a refused layout
    // version is an -E- message.
    for (const std::string& line : c.expected) {
      EXPECT_NE((result.out + result.err).find(line), std::string::npos)
          << line << "\n---\n" << result.out << result.err;
    }
  }
}

// The launcher ignores a broken pipe for itself; an answer that cannot be
// written whole still fails, and says so.
TEST_F(PackageInspection, AnAnswerThatCannotBeWrittenFails) {
  // /dev/full opens normally and fails each write with ENOSPC. Two answers are asked for, yet the
  // message appears once.
  ProcessResult full = run_process({"/bin/sh", "-c", quote_shell_word(package) +
                                                         " --sfx-list --sfx-check > /dev/full"});
  EXPECT_EQ(full.err, "-E- Failed to write to standard output: No space left on device\n");
  EXPECT_EQ(full.status, 252);
}

// Elsewhere the option and its directory are two words; joined by "=" they must mean the same. The
// files land in pkg-dir below the named directory.
TEST_F(PackageInspection, ExtractDirJoinedToItsValueRunsAsTheTwoWords) {
  TempDir stage;
  ProcessResult result = run_process(
      {package, "--sfx-extract-dir=" + stage.path(), "--sfx-extract-only"});
  EXPECT_EQ(result.out, "Extracting to " + stage.path() + "/pkg-dir ... Done\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(stage / "pkg-dir/tool"), kToolScript);
}

}  // namespace
