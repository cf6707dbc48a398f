// The archive extractor on real archives made by Info-ZIP zip and Python's
// zipfile, some of them corrupted on purpose.
#include "base/memory_lines.h"
#include "extract/archive_extractor.h"
#include "extract/output_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/extractor_test_support.h"
#include "tests/test_support.h"

namespace {

// Lowest byte first, as the zip format stores its numbers: 5000 is 0x1388 and becomes 88 13 00 00.
// The four bytes from at on must already exist, since the string is overwritten in place and not
// grown.
void put_le32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// Records a larger uncompressed size for the only entry, in its local and
// its central header, so that its data ends before the recorded size.
void inflate_recorded_size(const std::string& path, uint32_t size) {
  std::string bytes = read_file(path);
  // Takes the first signature of each kind, so the archive may hold one entry only, and its data
  // must not contain these four bytes itself.
  size_t local = bytes.find("PK\x03\x04");
  size_t central = bytes.find("PK\x01\x02");
  // A failed ASSERT here returns from this helper only; the calling test goes on with the archive
  // unchanged.
  ASSERT_NE(local, std::string::npos);
  ASSERT_NE(central, std::string::npos);
  // The uncompressed size sits 22 bytes into a local header and 24 bytes into a central one. CRC
  // and compressed size stay as they were, so the size is the only thing wrong with the record.
  put_le32(bytes, local + 22, size);
  put_le32(bytes, central + 24, size);
  write_file(path, bytes);
}

// Text as a single-quoted Python literal needs its backslashes doubled.
std::string python_escaped(const std::string& text) {
  // Without the doubling Python would read the \b in "..\back.txt" as a backspace and the archive
  // would get another name. Quotes and newlines pass unchanged, so a whole script of add() lines
  // can be given.
  std::string out;
  for (char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The length is text.size() * times; zero or fewer times give an empty string.
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The seed is fixed, so each call with the same size gives the same bytes, and a test can call
// again to get the expected content instead of keeping it. The data hardly compresses, unlike the
// text made by repeated().
std::string pseudo_random_bytes(size_t size) {
  std::string out(size, '\0');
  uint32_t state = 12345;
  for (auto& c : out) {
    // Unsigned arithmetic wraps at 32 bits by definition, which the generator relies on. The byte
    // is taken from bits 16 to 23 because the low bits of such a generator repeat after short
    // periods.
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return out;
}

// Takes calendar values (month 1 to 12) and converts them to what struct tm holds: June 2021
// becomes tm_mon 5 and tm_year 121. The result depends on the time zone of the test process, as do
// zip times, which carry no zone.
time_t local_time(int year, int month, int day, int hour, int minute, int second) {
  struct tm parts = {};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // -1 leaves it to mktime to find out whether daylight saving time applies on that date; a fixed
  // 0 would put summer dates an hour off in zones that have it.
  parts.tm_isdst = -1;
  return mktime(&parts);
}

// One file of the sample tree: its path relative to the root of the tree, its exact bytes and its
// permission bits. The tests compare extracted files against the same records the tree was made
// from.
struct SampleFile {
  const char* path;
  std::string content;
  int mode;
};

// Files of several sizes (more than one copy buffer among them), modes and
// depths, all with one even-second time that a DOS date holds exactly.
std::vector<SampleFile> sample_files() {
  // The text in mid.txt is 26 * 3000 = 78000 bytes and shrinks well, while the 100000 bytes of
  // leaf.bin hardly do, so inflating is tried on both kinds of data. The list is built anew on
  // each call with equal content.
  return {
      {"top.txt", "top level text\n", 0644},
      {"run.sh", "#!/bin/sh\necho hi\n", 0755},
      {"empty", "", 0644},
      {"nested/mid.txt", repeated("compressible line of text\n", 3000), 0640},
      {"nested/deeper/leaf.bin", pseudo_random_bytes(100000), 0600},
  };
}

// Creates dir itself too, through mkdir -p. Only the files get the fixed time; directories keep
// the time of their making, so tests compare times of files alone.
void make_sample_tree(const std::string& dir) {
  run_shell("mkdir -p '" + dir + "/nested/deeper'");
  struct utimbuf times;
  times.actime = times.modtime = local_time(2021, 6, 15, 12, 34, 56);
  for (const auto& file : sample_files()) {
    std::string path = dir + "/" + file.path;
    write_file(path, file.content, file.mode);
    // Has to follow the write, which would otherwise set the modification time to now.
    utime(path.c_str(), &times);
  }
}

// Gives each test an empty output directory and a path for its archive. The archive itself is not
// made here: each test writes its own, or leaves it absent.
class ArchiveExtractor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  }
  // Must stay declared before archive and out, whose initializers use it; members are initialized
  // in the order of declaration.
  TempDir work;
  std::string archive = work / "a.zip";
  std::string out = work / "out";
};

// ---- ordinary archives: the same files as Info-ZIP unzip makes ----

struct ArchiveMaker {
  const char* label;
  const char* command;  // run in the sample tree; $A is the archive path
};

// Each command leads to another layout of the same files. With -D no directory has an entry, so
// parents must come from the file names; writing to a pipe, zip cannot go back to fill in sizes
// and CRC and puts them behind the data; -fz forces the 64-bit size fields. The -X leaves out
// extra attributes, so the DOS time is what remains.
const ArchiveMaker kOrdinaryArchives[] = {
    {"deflated", "zip -q -X -r \"$A\" ."},
    {"stored", "zip -q -X -r -0 \"$A\" ."},
    {"without directory entries", "zip -q -X -r -D \"$A\" ."},
    {"data descriptors (zip writing to a pipe)", "zip -q -X -r - . | cat > \"$A\""},
    {"zip64 size fields", "zip -q -X -r -fz \"$A\" ."},
    {"python zipfile, deflated",
     "python3 -c 'import os, sys, zipfile\n"
     "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
     "    for root, dirs, files in sorted(os.walk(\".\")):\n"
     "        for name in sorted(dirs + files): z.write(os.path.join(root, name))' \"$A\""},
};

TEST_F(ArchiveExtractor, OrdinaryArchivesGiveWhatUnzipGives) {
  std::string source = work / "source";
  make_sample_tree(source);
  for (const auto& maker : kOrdinaryArchives) {
    SCOPED_TRACE(maker.label);
    TempDir scratch;
    std::string archive_path = scratch / "a.zip";
    std::string ours = scratch / "ours";
    std::string reference = scratch / "reference";
    // The extractor does not make its output directory: a missing one gives kDirectoryNotEntered.
    // The reference directory needs no mkdir, as unzip -d creates it.
    mkdir(ours.c_str(), 0755);
    // A is set in the same shell before the command runs, so "$A" in the command expands to the
    // archive path. The cd makes the stored names relative to the tree.
    run_shell("cd '" + source + "' && A='" + archive_path + "' && " + maker.command);
    run_shell("unzip -q -o '" + archive_path + "' -d '" + reference + "'");

    ChildRun run = extract(archive_path, ours);
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.result, ExtractResult::kDone);
    EXPECT_EQ(run.out, "");
    // An ASSERT, since reading files one by one says little once the sets of names differ.
    ASSERT_EQ(list_tree(ours), list_tree(reference));
    for (const auto& file : sample_files()) {
      SCOPED_TRACE(file.path);
      std::string path = ours + "/" + file.path;
      EXPECT_EQ(read_file(path), file.content);
      EXPECT_EQ(file_mode(path), file.mode);
      // Modes and times are held against both unzip's result and the known values, so an error
      // shared by both tools, or a fault in making the tree, would still show.
      EXPECT_EQ(file_mode(path), file_mode(reference + "/" + file.path));
      EXPECT_EQ(file_mtime(path), file_mtime(reference + "/" + file.path));
      EXPECT_EQ(file_mtime(path), local_time(2021, 6, 15, 12, 34, 56));
    }
  }
}

TEST_F(ArchiveExtractor, ByteBehindTheEndRecordIsPassedOver) {
  std::string source = work / "source";
  make_sample_tree(source);
  zip_directory(source, archive);
  // The end record is no longer the last thing in the file, and no archive comment accounts for
  // the extra byte. The packages built by ExtractOnlyRun carry the same trailing "0".
  write_file(archive, read_file(archive) + "0");
  ChildRun run = extract(archive, out);
  EXPECT_EQ(run.result, ExtractResult::kDone);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(read_file(out + "/nested/deeper/leaf.bin"), pseudo_random_bytes(100000));
}

// Only the archive named is opened, never a file beside it.
TEST_F(ArchiveExtractor, MissingArchiveIsNotTriedUnderAnotherName) {
  // The archive has the requested name plus ".zip". Were that suffix tried, f.txt would appear in
  // out and the result would be kDone.
  python_zip(work / "pkg.zip", "add('f.txt', b'not the archive named')");
  ChildRun run = extract(work / "pkg", out);
  EXPECT_EQ(run.result, ExtractResult::kArchiveNotOpened);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(list_dir(out), std::vector<std::string>{});
}

// Where the process stands after the body, as the only output.
ExtractResult print_working_directory_after(const std::function<ExtractResult()>& body) {
  ExtractResult result = body();
  char cwd[4096];
  std::printf("%s", getcwd(cwd, sizeof cwd));
  return result;
}

// Covers a file that is no zip and a path that does not exist; both must give the same result,
// without a message.
TEST_F(ArchiveExtractor, UnopenableArchiveIsReportedSilently) {
  write_file(archive, "not a zip archive at all");
  for (const std::string& path : {archive, work / "absent"}) {
    SCOPED_TRACE(path);
    ChildRun run = run_in_child([&] {
      // Done inside the child, so the test process keeps its own working directory for the tests
      // that follow.
      if (chdir(work.path().c_str()) != 0) std::abort();
      return print_working_directory_after([&] { return extract_archive_at(path, out); });
    });
    EXPECT_EQ(run.result, ExtractResult::kArchiveNotOpened);
    // One comparison checks two things: the directory is unchanged, and the extractor printed
    // nothing before it. As getcwd gives a resolved path, work.path() must hold no symbolic links
    // for this to match.
    EXPECT_EQ(run.out, work.path());
  }
  EXPECT_EQ(list_dir(out), std::vector<std::string>{});
}

// The counterpart for a run that succeeds: the entry lands under out although the process started
// in work, and the process is still in work afterwards.
TEST_F(ArchiveExtractor, WorkingDirectoryStaysWhereItWas) {
  python_zip(archive, "add('d/f.txt', b'x')");
  ChildRun run = run_in_child([&] {
    if (chdir(work.path().c_str()) != 0) std::abort();
    return print_working_directory_after([&] { return extract_archive_at(archive, out); });
  });
  EXPECT_EQ(run.result, ExtractResult::kDone);
  EXPECT_EQ(run.out, work.path());
  EXPECT_EQ(read_file(out + "/d/f.txt"), "x");
}

TEST_F(ArchiveExtractor, ExtractionDirectoryThatCannotBeEnteredIsReportedSilently) {
  python_zip(archive, "add('f.txt', b'x')");
  // The child running as nobody must be able to pass through work to reach the archive and the
  // locked directory; otherwise the case would fail for the wrong reason.
  ASSERT_EQ(chmod(work.path().c_str(), 0755), 0);
  std::string locked = work / "locked";
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
  ASSERT_EQ(chmod(locked.c_str(), 0666), 0);  // may be read and written, not searched
  write_file(work / "plain", "a file");
  // Root may enter a directory whatever its mode, so the case without search permission means
  // something only for an unprivileged child.
  ChildSetup unprivileged;
  unprivileged.as_nobody = true;
  struct Case {
    const char* label;
    std::string dir;
    ChildSetup setup;
  };
  const Case cases[] = {
      {"missing", work / "missing", {}},
      {"a file", work / "plain", {}},
      {"not searchable", locked, unprivileged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ChildRun run = extract(archive, c.dir, c.setup);
    EXPECT_EQ(run.result, ExtractResult::kDirectoryNotEntered);
    EXPECT_EQ(run.out, "");
  }
  // Shows that "missing" was not created and "plain" is still there. The a.zip.py is the script
  // python_zip leaves beside the archive.
  EXPECT_EQ(list_dir(work.path()), (std::vector<std::string>{"a.zip", "a.zip.py", "locked", "out",
                                                             "plain"}));
  // Search permission is given back before looking inside, so that the listing also works when the
  // tests do not run as root.
  chmod(locked.c_str(), 0755);
  EXPECT_EQ(list_dir(locked), std::vector<std::string>{});
}

TEST_F(ArchiveExtractor, StopSignalBeforeTheFirstEntryWritesNothing) {
  python_zip(archive, "add('d/', mode=0o40755)\nadd('f.txt', b'x')");
  // 15 is SIGTERM. The value is set before the extraction starts, as if the signal had come early;
  // no real signal is sent.
  std::atomic<int> stop_signal(15);
  ChildRun run = run_in_child([&] { return extract_archive_at(archive, out, {}, &stop_signal); });
  EXPECT_EQ(run.result, ExtractResult::kInterrupted);
  EXPECT_EQ(run.out, "");
  // The directory entry comes first in the archive, so an empty listing shows the stop is looked
  // at before directories are made, not just before files are written.
  EXPECT_EQ(list_dir(out), std::vector<std::string>{});
}

// ---- empty archives and empty files ----

TEST_F(ArchiveExtractor, EmptyArchiveAtOffsetZeroDoesNotOpen) {
  // With no entries the end record starts at byte 0 of the file. The next test has the same 22
  // bytes at offset 6, and there the archive opens.
  python_zip(archive, "");
  ASSERT_EQ(read_file(archive).size(), 22u);  // the end record alone
  ChildRun run = extract(archive, out);
  EXPECT_EQ(run.result, ExtractResult::kArchiveNotOpened);
  EXPECT_EQ(run.out, "");
}

TEST_F(ArchiveExtractor, EmptyArchiveBehindOtherBytesWritesNothing) {
  python_zip(work / "plain.zip", "");
  // Six bytes in front are enough to change the result from kArchiveNotOpened to kDone with
  // nothing written.
  write_file(archive, "prefix" + read_file(work / "plain.zip"));
  ChildRun run = extract(archive, out);
  EXPECT_EQ(run.result, ExtractResult::kDone);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(list_dir(out), std::vector<std::string>{});
}

// ---- names ----

TEST_F(ArchiveExtractor, LaterEntryOfTheSameNameReplacesTheEarlier) {
  // The first content is the longer one, so that a file overwritten without being cut would keep a
  // tail behind "second". The modes differ as well, to show that the later entry's mode wins.
  python_zip(archive,
             "add('dup.txt', b'the first and longer content', mode=0o100600)\n"
             "add('dup.txt', b'second', mode=0o100755)");
  ChildRun run = extract(archive, out);
  EXPECT_EQ(run.result, ExtractResult::kDone);
  EXPECT_EQ(read_file(out + "/dup.txt"), "second");
  EXPECT_EQ(file_mode(out + "/dup.txt"), 0755);
}

TEST_F(ArchiveExtractor, BackslashStaysInTheName) {
  // Escaped twice: four backslashes here are two in the Python script and one in the entry's name.
  // On disk "dir\file.txt" is then a single file name, and only the "/" in the second name
  // separates a directory.
  python_zip(archive,
             "add('dir\\\\file.txt', b'one')\n"
             "add('a\\\\b/c.txt', b'two')");
  ChildRun run = extract(archive, out);
  EXPECT_EQ(run.result, ExtractResult::kDone);
  EXPECT_EQ(list_tree(out), (std::vector<std::string>{"a\\b/", "a\\b/c.txt", "dir\\file.txt"}));
  EXPECT_EQ(read_file(out + "/a\\b/c.txt"), "two");
}

TEST_F(ArchiveExtractor, DirectoriesWithAndWithoutEntries) {
  // The three entries cover a directory with its own entry, a file put into that existing
  // directory, and a file whose two parents have no entries at all.
  python_zip(archive,
             "add('d/', mode=0o40700)\n"
             "add('d/f.txt', b'in d')\n"
             "add('x/y/f.txt', b'in x/y')");
  ChildRun run = extract(archive, out);
  EXPECT_EQ(run.result, ExtractResult::kDone);
  EXPECT_EQ(list_tree(out),
            (std::vector<std::string>{"d/", "d/f.txt", "x/", "x/y/", "x/y/f.txt"}));
  EXPECT_EQ(file_mode(out + "/d"), 0755);  // 0775 less the umask, not the entry's mode
  EXPECT_EQ(file_mode(out + "/x/y"), 0755);
  EXPECT_EQ(read_file(out + "/x/y/f.txt"), "in x/y");
}

// Names that are absolute or have a ".." component are skipped while the rest of the archive is
// still unpacked, so the result stays kDone. That differs from an entry that cannot be written,
// which ends the extraction.
TEST_F(ArchiveExtractor, NamesReachingOutsideArePassedOver) {
  std::string outside = work / "outside";
  mkdir(outside.c_str(), 0755);
  // The backslash counts as a separator for this check, though BackslashStaysInTheName shows it to
  // be an ordinary character when files are written: "..\back.txt" is refused.
  std::vector<std::string> bad_files = {
      outside + "/abs.txt", "../up.txt", "a/../../up2.txt", "..\\back.txt", "a\\..\\..\\b.txt",
      "..",
  };
  std::vector<std::string> bad_dirs = {outside + "/absdir/", "../updir/", "a\\..\\..\\bdir/"};
  std::string body;
  for (const auto& name : bad_files) body += "add(" + std::string("'") + name + "', b'bad')\n";
  for (const auto& name : bad_dirs) body += "add('" + name + "', mode=0o40755)\n";
  // Dots alone do not make a name bad. Neither "..ok", "x.." nor "..." is a component equal to
  // "..", so both files must be written.
  body += "add('..ok/x..', b'dots only')\nadd('...', b'three dots')\n";
  python_zip(archive, python_escaped(body));

  std::string expected_debug;
  // Only skipped files get a line, in the order of the archive, and only with LODRIN_DEBUG set.
  // Skipped directories are passed over without a message either way.
  for (const auto& name : bad_files) expected_debug += "error opening " + name + "\n";
  for (const ChildSetup& setup : {ChildSetup{}, with_debug()}) {
    SCOPED_TRACE(setup.debug ? "with LODRIN_DEBUG" : "without LODRIN_DEBUG");
    run_shell("rm -rf '" + out + "' && mkdir '" + out + "'");
    ChildRun run = extract(archive, out, setup);
    EXPECT_EQ(run.result, ExtractResult::kDone);
    EXPECT_EQ(run.out, setup.debug ? expected_debug : "");
    // There is no "a/" here: for "a/../../up2.txt" not even the harmless first component was
    // created.
    EXPECT_EQ(list_tree(out), (std::vector<std::string>{"...", "..ok/", "..ok/x.."}));
    // The directory work is the parent of out, so "../up.txt" or "../updir/" would show up in this
    // listing.
    EXPECT_EQ(list_dir(work.path()), (std::vector<std::string>{"a.zip", "a.zip.py", "out",
                                                               "outside"}));
    EXPECT_EQ(list_dir(outside), std::vector<std::string>{});
  }
}

// The limit holds for the whole name, not for one component: "sub/" and 251 letters make 255
// bytes, as does the single name of 255. The pair at 256 bytes is in unwritable_cases().
TEST_F(ArchiveExtractor, NamesUpTo255BytesAreWritten) {
  std::string longest = std::string(255, 'n');
  std::string sub_longest = "sub/" + std::string(251, 'y');
  python_zip(archive, "add('" + sub_longest + "', b'255 bytes in sub')\n"
                      "add('" + longest + "', b'255 bytes')");
  ChildRun run = extract(archive, out, with_debug());
  EXPECT_EQ(run.result, ExtractResult::kDone);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(list_tree(out), (std::vector<std::string>{longest, "sub/", sub_longest}));
  EXPECT_EQ(read_file(out + "/" + longest), "255 bytes");
}

// Each case: before.txt, the entries given, then after.txt. The extraction
// stops at the entry that cannot be written, with LODRIN_DEBUG or without.
struct UnwritableCase {
  const char* label;
  std::string entries;  // add() lines
  // The same text is expected with and without LODRIN_DEBUG.
  std::string expected_out;
  // What earlier entries left behind, including the file or directory that stood in the way; it
  // must survive the failure.
  std::vector<std::string> expected_tree;
};

std::vector<UnwritableCase> unwritable_cases() {
  std::string nested;
  // Five components of 60 letters and a slash are 5 * 61 = 305 bytes, and "f.txt" makes 310. No
  // single component is too long for the file system; only the whole name is.
  for (char c : std::string("abcde")) nested += std::string(60, c) + "/";
  // "sub/" and 252 letters are 256 bytes, one more than the longest name accepted. The tree
  // expected for it has no "sub/", so the name is refused before its parent is made.
  std::string name_256 = "sub/" + std::string(252, 'y');
  std::string name_300 = std::string(300, 'z');
  return {
      {"a file where a directory entry was made", "add('d/', mode=0o40755)\nadd('d', b'x')\n",
       "error opening d\n", {"before.txt", "d/"}},
      {"a directory entry where a file was written", "add('x', b'file')\nadd('x/', mode=0o40755)\n",
       "couldn't create directory x/\n", {"before.txt", "x"}},
      {"a file below a file", "add('f.txt', b'plain')\nadd('f.txt/inner', b'below')\n",
       "error opening f.txt/inner\n", {"before.txt", "f.txt"}},
      {"a directory entry below a file", "add('f', b'plain')\nadd('f/g/', mode=0o40755)\n",
       "couldn't create directory f/g/\n", {"before.txt", "f"}},
      {"a name of 256 bytes", "add('" + name_256 + "', b'x')\n",
       "error opening " + name_256 + "\n", {"before.txt"}},
      {"a name of 300 bytes, shown as handed over", "add('" + name_300 + "', b'x')\n",
       "error opening " + name_300.substr(0, 256) + "\n", {"before.txt"}},
      // Only the first 256 bytes are known, without the "/" at the end.
      {"a directory name of 300 bytes", "add('" + std::string(299, 'd') + "/', mode=0o40755)\n",
       "error opening " + std::string(256, 'd') + "\n", {"before.txt"}},
      {"five nested directories of 60 bytes", "add('" + nested + "f.txt', b'deep')\n",
       "error opening " + (nested + "f.txt").substr(0, 256) + "\n", {"before.txt"}},
  };
}

TEST_F(ArchiveExtractor, EntryThatCannotBeWrittenFailsTheExtraction) {
  for (const auto& c : unwritable_cases()) {
    // The file before shows that extraction had begun, and the missing file after shows that it
    // stopped. Each text in entries ends with a newline, so that the last add() starts on its own
    // line.
    python_zip(archive, "add('before.txt', b'first')\n" + c.entries + "add('after.txt', b'x')");
    for (const ChildSetup& setup : {ChildSetup{}, with_debug()}) {
      SCOPED_TRACE(std::string(c.label) + (setup.debug ? ", LODRIN_DEBUG" : ""));
      // Both runs of a case use the same archive, so the output of the first must be gone before
      // the second.
      run_shell("rm -rf '" + out + "' && mkdir '" + out + "'");
      ChildRun run = extract(archive, out, setup);
      EXPECT_EQ(run.result, ExtractResult::kEntryFailed);
      EXPECT_EQ(run.out, c.expected_out);
      EXPECT_EQ(list_tree(out), c.expected_tree);
    }
  }
}

TEST_F(ArchiveExtractor, DirectoryEntryGetsItsMissingParents) {
  // The first entry needs the parent "p", which has no entry; the second finds "p/q" already there
  // and adds one level.
  python_zip(archive, "add('p/q/', mode=0o40755)\nadd('p/q/r/', mode=0o40755)");
  ChildRun run = extract(archive, out);
  EXPECT_EQ(run.result, ExtractResult::kDone);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(list_tree(out), (std::vector<std::string>{"p/", "p/q/", "p/q/r/"}));
}

// ---- the end record against the central directory ----

// Rewrites the end record of an archive: the entry counts (this disk and
// all) and the directory's size.
const char kEndRecordPatch[] = R"(import struct, sys
path, entries, size_change = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
b = bytearray(open(path, 'rb').read())
end = len(b) - 22
struct.pack_into('<HH', b, end + 8, entries, entries)
size = struct.unpack_from('<I', b, end + 12)[0]
struct.pack_into('<I', b, end + 12, size + size_change)
open(path, 'wb').write(bytes(b))
)";

// Even when the end record counts one entry and that entry is intact, nothing may be written: the
// directory is walked to its end before the first file is made.
TEST_F(ArchiveExtractor, EndRecordDisagreeingWithTheDirectoryIsRefusedBeforeWriting) {
  struct Case {
    const char* label;
    int entries;
    int size_change;
    const char* expected_out;
    // The default fits the cases in which the library opens the archive; only the last case sets
    // another result.
    ExtractResult expected = ExtractResult::kEntryFailed;
  };
  const char kWalk[] = "error -103 with zipfile in unzGoToNextFile\n";
  // The library itself then reads the first header at the wrong place.
  const char kFirstHeader[] = "error -103 with zipfile in unzGetCurrentFileInfo\n";
  // minizip finds where the archive begins by taking the recorded offset and size of the directory
  // from the position of the end record. A size 10 too small puts the beginning at byte 10, so the
  // first header is read 10 bytes late; a size 10 too large would put it before the start of the
  // file, and the open fails.
  const Case cases[] = {
      {"counts one of three", 1, 0, kWalk},
      {"counts two of three", 2, 0, kWalk},
      {"counts five of three", 5, 0, kWalk},
      {"directory larger than recorded", 3, -10, kFirstHeader},
      // The library's own check: the directory would overlap the end record.
      {"directory smaller than recorded", 3, 10, "", ExtractResult::kArchiveNotOpened},
  };
  std::string script = work / "patch.py";
  write_file(script, kEndRecordPatch);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Made again for each case because the script patches the archive in place.
    python_zip(archive, "add('one.txt', b'1')\nadd('two.txt', b'2')\nadd('three.txt', b'3')");
    run_shell("python3 '" + script + "' '" + archive + "' " + std::to_string(c.entries) + " " +
              std::to_string(c.size_change));
    run_shell("rm -rf '" + out + "' && mkdir '" + out + "'");
    ChildRun run = extract(archive, out);
    EXPECT_EQ(run.result, c.expected);
    EXPECT_EQ(run.out, c.expected_out);
    EXPECT_EQ(list_dir(out), std::vector<std::string>{});
  }
}

TEST_F(ArchiveExtractor, ArchiveBehindOtherBytesIsExtracted) {
  python_zip(work / "plain.zip", "add('d/f.txt', b'inside')\nadd('g.txt', b'top')");
  // The offsets recorded in the archive count from its own start, so all are 29 bytes short in
  // this file. The extractor must add that difference for each entry.
  write_file(archive, "some bytes before the archive" + read_file(work / "plain.zip"));
  ChildRun run = extract(archive, out);
  EXPECT_EQ(run.result, ExtractResult::kDone);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(read_file(out + "/d/f.txt"), "inside");
  EXPECT_EQ(read_file(out + "/g.txt"), "top");
}

// ---- modes and times ----

TEST_F(ArchiveExtractor, ModesComeFromTheExternalAttributes) {
  struct Case {
    const char* name;
    const char* attributes;  // arguments of add()
    int umask_value;
    int expected_mode;
  };
  // The modes are checked with their bits above 0777, for set-user-ID. That bit asks for the mode
  // to be set after the data: on Linux a write by an unprivileged process clears it.
  const Case cases[] = {
      {"plain", "mode=0o100644", 022, 0644},
      {"executable", "mode=0o100755", 022, 0755},
      {"set-user-ID", "mode=0o104755", 022, 04755},
      {"private", "mode=0o100600", 022, 0600},
      // Made elsewhere: only MS-DOS attributes. Created 0666 less the umask.
      {"no unix mode", "mode=0, system=0, dos=0x20", 022, 0644},
      {"no unix mode, umask 077", "mode=0, system=0, dos=0x20", 077, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    std::string path = scratch / "a.zip";
    std::string dir = scratch / "out";
    mkdir(dir.c_str(), 0755);
    python_zip(path, std::string("add('f', b'data', ") + c.attributes + ")");
    ChildSetup setup;
    // Matters for entries without a unix mode: 0666 less 022 is 0644, and less 077 is 0600.
    setup.umask_value = c.umask_value;
    ChildRun run = extract(path, dir, setup);
    EXPECT_EQ(run.result, ExtractResult::kDone);
    EXPECT_EQ(file_mode(dir + "/f"), c.expected_mode);
    EXPECT_EQ(file_mtime(dir + "/f"), local_time(2020, 5, 17, 10, 20, 30));
  }
}

TEST_F(ArchiveExtractor, EmptyEntryGetsItsTimeAndMode) {
  // With no data to copy, time and mode must still be applied. Neither can come about by chance:
  // 0751 is not a creation mode, and the date is long past.
  python_zip(archive, "add('empty', b'', mode=0o100751, date=(1999, 12, 31, 23, 59, 58))");
  ChildRun run = extract(archive, out);
  EXPECT_EQ(run.result, ExtractResult::kDone);
  EXPECT_EQ(read_file(out + "/empty"), "");
  EXPECT_EQ(file_mode(out + "/empty"), 0751);
  EXPECT_EQ(file_mtime(out + "/empty"), local_time(1999, 12, 31, 23, 59, 58));
}

// The fields of tm_unz run from seconds up to the year, and the month counts from 0, so 4 is May.
// The years 2020 and 120 must mean the same, the second being 1900 + 120.
TEST(EntryLocalTime, TakesCalendarYearsAndYearsSince1900) {
  for (unsigned year : {2020u, 120u}) {
    SCOPED_TRACE(year);
    tm_unz time = {30, 20, 10, 17, 4, year};
    EXPECT_EQ(entry_local_time(time), local_time(2020, 5, 17, 10, 20, 30));
  }
}

// ---- make_directory_path ----

// A descriptor of a directory, closed at the end.
class DirectoryDescriptor {
 public:
  explicit DirectoryDescriptor(const std::string& path)
      : fd_(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
  ~DirectoryDescriptor() { close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

TEST(MakeDirectoryPath, MakesMissingParents) {
  struct Case {
    std::string path;
    bool made;
    std::vector<std::string> tree;
  };
  // An empty path is a failure without a message. A slash at the end adds no component, and a
  // backslash is part of the name, so "p/q\r" makes two directories and not three.
  const Case cases[] = {
      {"", false, {}},
      {"a/b/c", true, {"a/", "a/b/", "a/b/c/"}},
      {"a/b/", true, {"a/", "a/b/"}},
      {"single\\name", true, {"single\\name/"}},
      {"p/q\\r", true, {"p/", "p/q/", "p/q\\r/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A new directory for each case, since the tree is compared as a whole.
    TempDir scratch;
    DirectoryDescriptor dir(scratch.path());
    MemoryLines messages;
    EXPECT_EQ(make_directory_path(dir.fd(), c.path.c_str(), messages.file()), c.made);
    EXPECT_EQ(messages.take(), "");
    EXPECT_EQ(list_tree(scratch.path()), c.tree);
  }
}

TEST(MakeDirectoryPath, ExistingDirectoryCountsAsMade) {
  TempDir scratch;
  DirectoryDescriptor dir(scratch.path());
  MemoryLines messages;
  ASSERT_EQ(mkdir((scratch / "there").c_str(), 0700), 0);
  EXPECT_TRUE(make_directory_path(dir.fd(), "there", messages.file()));
  // An absolute path makes the *at calls ignore the descriptor. All its components exist already,
  // so the walk must take each existing directory as done.
  EXPECT_TRUE(make_directory_path(dir.fd(), scratch.path().c_str(), messages.file()));
  EXPECT_EQ(messages.take(), "");
}

// The link points nowhere. Making "link" finds the name taken, and making "link/sub" then fails
// because the target does not exist. The message therefore names "link/sub", the component that
// failed, and "deeper" is not tried.
TEST(MakeDirectoryPath, ComponentWithoutParentStopsTheWalk) {
  TempDir scratch;
  DirectoryDescriptor dir(scratch.path());
  ASSERT_EQ(symlink((scratch / "nowhere").c_str(), (scratch / "link").c_str()), 0);
  MemoryLines messages;
  EXPECT_FALSE(make_directory_path(dir.fd(), "link/sub/deeper", messages.file()));
  EXPECT_EQ(messages.take(), "couldn't create directory link/sub\n");
  EXPECT_EQ(list_dir(scratch.path()), std::vector<std::string>{"link"});
}

// ---- failures inside the extraction stop it and fail it ----

TEST_F(ArchiveExtractor, DataNotMatchingItsRecordFailsAtTheClose) {
  struct Case {
    const char* label;
    const char* zip_options;
  };
  // Stored without compression, so the text stands in the archive as it is and flip_byte_of can
  // find it; the changed data can also be read to its full length, which leaves the CRC to tell
  // the difference.
  const Case cases[] = {{"stored", "-0"}, {"stored with zip64 size fields", "-0 -fz"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir scratch;
    std::string source = scratch / "source";
    std::string path = scratch / "a.zip";
    std::string dir = scratch / "out";
    mkdir(dir.c_str(), 0755);
    run_shell("mkdir '" + source + "'");
    write_file(source + "/1bad.txt", "hello crc world, stored data here", 0640);
    write_file(source + "/2after.txt", "never reached", 0644);
    run_shell("cd '" + source + "' && zip -q -X " + c.zip_options + " '" + path +
              "' 1bad.txt 2after.txt");
    // Turns the "h" into an "i" in the data only. The recorded CRC still belongs to the original
    // text, hence crc32_of() of that text in the expected line.
    flip_byte_of(path, "hello crc world");

    ChildRun run = extract(path, dir);
    EXPECT_EQ(run.result, ExtractResult::kEntryFailed);
    EXPECT_EQ(run.out, "error -105 with zipfile in unzCloseCurrentFile\n" +
                           crc_mismatch_line("1bad.txt", "iello crc world, stored data here",
                                             crc32_of("hello crc world, stored data here")));
    // Written whole, with its mode; nothing after it.
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"1bad.txt"});
    EXPECT_EQ(read_file(dir + "/1bad.txt"), "iello crc world, stored data here");
    EXPECT_EQ(file_mode(dir + "/1bad.txt"), 0640);
  }
}

TEST_F(ArchiveExtractor, DataEndingBeforeItsRecordedSizeFails) {
  // The data is 14 * 100 = 1400 bytes. It is deflated because such data marks its own end, so
  // reading stops at 1400 even though 5000 are recorded.
  python_zip(archive,
             "add('short.txt', b'complete data ' * 100, method=zipfile.ZIP_DEFLATED)");
  inflate_recorded_size(archive, 5000);
  ChildRun run = extract(archive, out);
  EXPECT_EQ(run.result, ExtractResult::kEntryFailed);
  // The CRC was left alone and fits the data, so the second line gives the two sizes, not two
  // checksums. The 1400 bytes stay on disk.
  EXPECT_EQ(run.out,
            "error -105 with zipfile in unzCloseCurrentFile\n"
            "entry short.txt: 1400 bytes of data, the record says 5000\n");
  EXPECT_EQ(read_file(out + "/short.txt"), repeated("complete data ", 100));
}

TEST_F(ArchiveExtractor, UnsupportedMethodFailsToOpen) {
  for (const char* method : {"zipfile.ZIP_BZIP2", "zipfile.ZIP_LZMA"}) {
    SCOPED_TRACE(method);
    TempDir scratch;
    std::string path = scratch / "a.zip";
    std::string dir = scratch / "out";
    mkdir(dir.c_str(), 0755);
    python_zip(path, std::string("add('ok.txt', b'before')\n") +
                         "add('packed.txt', b'text ' * 200, method=" + method + ")\n" +
                         "add('after.txt', b'never reached')");
    ChildRun run = extract(path, dir);
    EXPECT_EQ(run.result, ExtractResult::kEntryFailed);
    EXPECT_EQ(run.out, "error -109 with zipfile in unzOpenCurrentFilePassword\n");
    // No packed.txt, not even an empty one: the library has to accept the entry before its output
    // file is created.
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"ok.txt"});
  }
}

TEST_F(ArchiveExtractor, EncryptedEntryIsNotDecryptedAndFails) {
  std::string source = work / "source";
  run_shell("mkdir '" + source + "'");
  write_file(source + "/secret.txt", repeated("secret words ", 50));
  write_file(source + "/z_after.txt", "never reached");

  // Stored: the cipher text is read to the recorded size and fails its CRC.
  run_shell("cd '" + source + "' && zip -q -X -0 -P pw '" + archive + "' secret.txt z_after.txt");
  ChildRun stored = extract(archive, out);
  EXPECT_EQ(stored.result, ExtractResult::kEntryFailed);
  const std::string closed = "error -105 with zipfile in unzCloseCurrentFile\n";
  EXPECT_EQ(stored.out.substr(0, closed.size()), closed);
  // The CRC of the cipher text changes from run to run with the random encryption header, so the
  // line is checked for its form and not against a fixed text.
  EXPECT_TRUE(is_data_mismatch_line(stored.out.substr(closed.size()), "secret.txt")) << stored.out;
  EXPECT_EQ(list_dir(out), std::vector<std::string>{"secret.txt"});

  // Deflated: the header is random, so inflating the cipher text fails while
  // reading or yields data that fails its CRC.
  std::string deflated = work / "deflated.zip";
  std::string dir = work / "out2";
  mkdir(dir.c_str(), 0755);
  run_shell("cd '" + source + "' && zip -q -X -P pw '" + deflated + "' secret.txt z_after.txt");
  ChildRun run = extract(deflated, dir);
  EXPECT_EQ(run.result, ExtractResult::kEntryFailed);
  // The comparison with closed comes before the substr that cuts it off, because substr throws if
  // the output is shorter than the start position.
  EXPECT_TRUE(run.out == "error -3 with zipfile in unzReadCurrentFile\n" ||
              (run.out.substr(0, closed.size()) == closed &&
               is_data_mismatch_line(run.out.substr(closed.size()), "secret.txt")))
      << run.out;
  // Just the later entry is checked, as this holds for both ways of failing.
  EXPECT_FALSE(path_exists(dir + "/z_after.txt"));
}

TEST_F(ArchiveExtractor, WriteFailureStopsWithTheSystemText) {
  // 256 * 400 = 102400 bytes, well above the limit of 20000, so the failure comes in the middle of
  // the data.
  python_zip(archive,
             "add('big.bin', bytes(range(256)) * 400)\n"
             "add('after.txt', b'never reached')");
  ChildSetup setup;
  setup.file_size_limit = 20000;
  ChildRun run = extract(archive, out, setup);
  EXPECT_EQ(run.result, ExtractResult::kEntryFailed);
  // The system's text for EFBIG. By default the kernel ends a process that writes past this limit
  // with SIGXFSZ; the error is seen only where that signal is ignored.
  EXPECT_EQ(run.out, "File too large\n");
  EXPECT_EQ(list_dir(out), std::vector<std::string>{"big.bin"});
  EXPECT_EQ(read_file(out + "/big.bin").size(), 20000u);  // what was written stays
}

// ---- through the real launcher ----

class ExtractOnlyRun : public ::testing::Test {
 protected:
  ProcessResult run_package(const std::string& archive_path) {
    PackageContents contents;
    contents.archive_path = archive_path;
    contents.trailing_bytes = "0";
    // Not started in these tests, because of --sfx-extract-only; an archive without run.sh is fine
    // here.
    contents.command_template = "./run.sh %argv%";
    make_package(contents, package);
    ProcessOptions options;
    options.cwd = caller.path();
    // Set, but empty. The skipped entry in PassedOverEntriesLeaveTheRunGood is still reported, so
    // being set is what counts, not the value.
    options.set_env["LODRIN_DEBUG"] = "";
    return run_process({package, "--sfx-extract-dir", target.path(), "--sfx-extract-only"},
                       options);
  }
  std::string extraction_dir() const { return target.path() + "/pkg-dir"; }

  // Three separate directories: the package in work, the working directory of the run in caller,
  // and the output in target, so that a listing of target shows only what the launcher put there.
  TempDir work, caller, target;
  std::string package = work / "pkg.bin";
};

TEST_F(ExtractOnlyRun, UnpacksTheArchiveAndKeepsIt) {
  std::string source = work / "source";
  make_sample_tree(source);
  ProcessResult result = run_package(zip_directory(source, work / "a.zip"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Extracting to " + extraction_dir() + " ... Done\n");
  EXPECT_EQ(result.err, "");
  // Only the extraction directory is left in target, with no copy of the archive beside it.
  EXPECT_EQ(list_dir(target.path()), std::vector<std::string>{"pkg-dir"});
  EXPECT_EQ(list_tree(extraction_dir()), list_tree(source));
  for (const auto& file : sample_files()) {
    SCOPED_TRACE(file.path);
    std::string path = extraction_dir() + "/" + file.path;
    EXPECT_EQ(read_file(path), file.content);
    EXPECT_EQ(file_mode(path), file.mode);
    EXPECT_EQ(file_mtime(path), local_time(2021, 6, 15, 12, 34, 56));
  }
}

TEST_F(ExtractOnlyRun, FailingEntryFailsTheRun) {
  python_zip(work / "a.zip",
             "add('bad.txt', b'hello crc world')\n"
             "add('after.txt', b'never reached')");
  flip_byte_of(work / "a.zip", "hello crc world");
  ProcessResult result = run_package(work / "a.zip");
  EXPECT_EQ(result.status, 252);
  // The error follows the "..." directly, as the launcher ends that line only with " Done", which
  // a failed run does not print.
  EXPECT_EQ(result.out, "Extracting to " + extraction_dir() +
                            " ...error -105 with zipfile in unzCloseCurrentFile\n" +
                            crc_mismatch_line("bad.txt", "iello crc world",
                                              crc32_of("hello crc world")));
  EXPECT_EQ(result.err, "-E- No valid attachment found\n");
  EXPECT_FALSE(path_exists(target / "archive.zip"));
  EXPECT_FALSE(path_exists(extraction_dir() + "/after.txt"));
}

TEST_F(ExtractOnlyRun, PassedOverEntriesLeaveTheRunGood) {
  python_zip(work / "a.zip",
             "add('../escape.txt', b'outside')\n"
             "add('inside.txt', b'inside')");
  ProcessResult result = run_package(work / "a.zip");
  EXPECT_EQ(result.status, 0);
  // The message falls between the "..." and " Done", and the status is still 0. An escaped file
  // would show in the listing of target, one level above the extraction directory.
  EXPECT_EQ(result.out, "Extracting to " + extraction_dir() +
                            " ...error opening ../escape.txt\n Done\n");
  EXPECT_EQ(list_dir(target.path()), std::vector<std::string>{"pkg-dir"});
  EXPECT_EQ(list_dir(extraction_dir()), std::vector<std::string>{"inside.txt"});
}

TEST_F(ExtractOnlyRun, EmptyArchiveIsNoValidAttachment) {
  python_zip(work / "a.zip", "");
  ProcessResult result = run_package(work / "a.zip");
  EXPECT_EQ(result.status, 252);
  // Neither an error line nor " Done" follows; the only explanation is the line on standard error.
  EXPECT_EQ(result.out, "Extracting to " + extraction_dir() + " ...");
  EXPECT_EQ(result.err, "-E- No valid attachment found\n");
}

}  // namespace
