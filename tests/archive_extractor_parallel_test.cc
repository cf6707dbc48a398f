// The extractor's ways through an archive: one worker or several, entries
// inflated whole or streamed. Whatever the way, the lines, the result and
// the files are those of one worker going through the archive in order.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "extract/extraction_settings.h"
#include "extract/piece_index.h"
#include "tests/extractor_test_support.h"
#include "tests/test_support.h"
#include "tools/directory_zipper.h"

namespace {

std::vector<Way> ways() {
  return {
      {"the launcher's settings", ExtractionSettings()},
      {"one worker", settings_with(1, 12u << 20)},
      {"four workers", settings_with(4, 12u << 20)},
      {"four workers, every entry streamed", settings_with(4, 0)},
      {"one worker, the library reading all data", library_way()},
      {"three workers, whole up to 64 KB", settings_with(3, 64 * 1024)},
      {"two workers, no budget for buffers of their own", settings_with(2, 12u << 20, 0)},
      // A 700 KB entry's buffer takes most of it: the other worker's entries
      // that meet one stream.
      {"two workers, a budget for one buffer at a time", settings_with(2, 12u << 20, 1u << 20)},
  };
}

ChildRun extract_with(const std::string& archive, const std::string& dir,
                      const ExtractionSettings& settings, const ChildSetup& setup = {}) {
  return run_in_child([&] { return extract_archive_at(archive, dir, settings); },
                      setup);
}

// Every path below dir, one a line; for files their mode, content and
// (with_times) time. Directories get neither mode nor time from their
// entries; a file left behind by a failed entry has the time it was written.
std::vector<std::string> snapshot(const std::string& dir, bool with_times = true) {
  std::vector<std::string> lines;
  for (const std::string& path : list_tree(dir)) {
    std::string full = dir + "/" + path;
    if (path.back() == '/') {
      lines.push_back(path);
      continue;
    }
    std::string time = with_times ? std::to_string(file_mtime(full)) : "";
    lines.push_back(path + " " + std::to_string(file_mode(full)) + " " + time + " " +
                    read_file(full));
  }
  return lines;
}

// The first line that differs, shortened: whole contents are too long to show.
std::string first_difference(const std::vector<std::string>& ours,
                             const std::vector<std::string>& expected) {
  for (size_t i = 0; i < ours.size() || i < expected.size(); ++i) {
    std::string a = i < ours.size() ? ours[i].substr(0, 80) : "(none)";
    std::string b = i < expected.size() ? expected[i].substr(0, 80) : "(none)";
    if (i >= ours.size() || i >= expected.size() || ours[i] != expected[i]) {
      return "line " + std::to_string(i) + ": " + a + " | expected " + b;
    }
  }
  return "";
}

// Python: entries of many sizes and both methods in nested directories,
// some with directory entries of their own.
const char kMixedEntries[] = R"(import random
rng = random.Random(7)
words = [b'alpha ', b'beta ', b'gamma ', b'delta ', b'\n']
add('d0/', mode=0o40755)
for i in range(240):
    size = rng.choice([0, 10, 3000, 40000, 150000, 700000]) if i % 40 else 3000000
    data = b''.join(rng.choice(words) for _ in range(size // 5 + 1))[:size]
    if i % 5 == 0: data = bytes(rng.randrange(256) for _ in range(min(size, 20000)))
    method = zipfile.ZIP_DEFLATED if i % 3 else zipfile.ZIP_STORED
    add(f'd{i % 4}/s{i % 3}/f{i:03d}', data, method, mode=0o100600 + (i % 8) * 0o10,
        date=(2019 + i % 3, 1 + i % 12, 1 + i % 28, i % 24, i % 60, 2 * (i % 30)))
)";

TEST(ExtractionWays, GiveTheSameFiles) {
  TempDir work;
  std::string archive = work / "a.zip";
  python_zip(archive, kMixedEntries);
  std::string reference = work / "reference";
  run_shell("unzip -q '" + archive + "' -d '" + reference + "'");
  for (const Way& way : ways()) {
    SCOPED_TRACE(way.label);
    TempDir out;
    ChildRun run = extract_with(archive, out.path(), way.settings);
    EXPECT_EQ(run.result, ExtractResult::kDone);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(first_difference(snapshot(out.path()), snapshot(reference)), "");
  }
}

// Python: sets the CRC recorded for each named entry, in its central and
// its local header, to a wrong value.
const char kCrcPatch[] = R"(import struct, sys
path, names = sys.argv[1], set(sys.argv[2:])
b = bytearray(open(path, 'rb').read())
at = b.find(b'PK\x01\x02')
while at != -1:
    name_length, extra_length, comment_length = struct.unpack_from('<HHH', b, at + 28)
    name = b[at + 46:at + 46 + name_length].decode()
    if name in names:
        local = struct.unpack_from('<I', b, at + 42)[0]
        for field in (at + 16, local + 14):
            struct.pack_into('<I', b, field, struct.unpack_from('<I', b, field)[0] ^ 1)
    at = b.find(b'PK\x01\x02', at + 46 + name_length + extra_length + comment_length)
open(path, 'wb').write(bytes(b))
)";

class ManyEntries : public ::testing::Test {
 protected:
  // count entries f000, f001, ... of a few KB each, deflated.
  void make_archive(int count, const std::string& extra_lines = "") {
    python_zip(archive, "for i in range(" + std::to_string(count) +
                            "):\n    add(f'f{i:03d}', (b'entry %d ' % i) * (200 + i % 500), "
                            "zipfile.ZIP_DEFLATED)\n" + extra_lines);
  }
  void break_crc_of(const std::vector<std::string>& names) {
    std::string script = work / "crc.py";
    write_file(script, kCrcPatch);
    std::string command = "python3 '" + script + "' '" + archive + "'";
    for (const std::string& name : names) command += " " + name;
    run_shell(command);
  }
  static std::string entry_data(int i) {
    std::string unit = "entry " + std::to_string(i) + " ";
    std::string data;
    for (int n = 0; n < 200 + i % 500; ++n) data += unit;
    return data;
  }
  static std::string name_of(int i) {
    char name[8];
    std::snprintf(name, sizeof name, "f%03d", i);
    return name;
  }

  TempDir work;
  std::string archive = work / "a.zip";
};

TEST_F(ManyEntries, FirstFailingEntryInArchiveOrderDecides) {
  make_archive(300);
  break_crc_of({"f120", "f200"});
  for (const Way& way : ways()) {
    SCOPED_TRACE(way.label);
    TempDir out;
    ChildRun run = extract_with(archive, out.path(), way.settings);
    EXPECT_EQ(run.result, ExtractResult::kEntryFailed);
    EXPECT_EQ(run.out, "error -105 with zipfile in unzCloseCurrentFile\n" +
                           crc_mismatch_line("f120", entry_data(120), crc32_of(entry_data(120)) ^ 1));
    for (int i = 0; i < 120; ++i) EXPECT_EQ(read_file(out / name_of(i)), entry_data(i)) << i;
    EXPECT_EQ(read_file(out / "f120"), entry_data(120));  // written whole, then refused
    // Other workers may have finished entries they took before the failure
    // was known, each whole; the one worker takes none.
    for (int i = 121; i < 300; ++i) {
      if (i == 200 || !path_exists(out / name_of(i))) continue;
      EXPECT_NE(way.settings.workers, 1u);
      EXPECT_EQ(read_file(out / name_of(i)), entry_data(i)) << i;
    }
  }
}

// Each worker takes a directory's run of entries. When a later run fails
// at once, the earlier one still goes on up to its own failure, which
// decides, as it would one entry after the other.
TEST_F(ManyEntries, AnEarlierFailureInAnotherWorkersShareStillDecides) {
  python_zip(archive,
             "for i in range(150):\n"
             "    add(f'd1/f{i:03d}', (b'entry %d ' % i) * 2000, zipfile.ZIP_DEFLATED)\n"
             "for i in range(20):\n"
             "    add(f'd2/g{i:03d}', b'later', zipfile.ZIP_DEFLATED)\n");
  break_crc_of({"d1/f140", "d2/g000"});
  for (unsigned workers : {1u, 2u, 4u}) {
    SCOPED_TRACE(workers);
    TempDir out;
    ChildRun run = extract_with(archive, out.path(), settings_with(workers, 12u << 20));
    EXPECT_EQ(run.result, ExtractResult::kEntryFailed);
    std::string f140;
    for (int n = 0; n < 2000; ++n) f140 += "entry 140 ";
    EXPECT_EQ(run.out, "error -105 with zipfile in unzCloseCurrentFile\n" +
                           crc_mismatch_line("d1/f140", f140, crc32_of(f140) ^ 1));
    for (int i = 0; i <= 140; ++i) EXPECT_TRUE(path_exists(out / ("d1/" + name_of(i)))) << i;
  }
}

// A check goes every way an extraction goes, writes nothing, and finds
// every entry that fails, not only the first; names the run refuses are
// passed over unread.
TEST_F(ManyEntries, CheckFindsEveryFailingEntryOnEveryWay) {
  make_archive(300, "add('../up', b'outside')\n");
  break_crc_of({"f120", "f200", "../up"});
  for (const Way& way : ways()) {
    SCOPED_TRACE(way.label);
    ArchiveCheck check = check_archive_at(archive, way.settings);
    EXPECT_EQ(check.result, ExtractResult::kEntryFailed);
    ASSERT_EQ(check.entry_failures.size(), 301u);
    for (size_t i = 0; i < check.entry_failures.size(); ++i) {
      bool broken = i == 120 || i == 200;
      std::string data = entry_data(static_cast<int>(i));
      EXPECT_EQ(check.entry_failures[i],
                broken ? "error -105 with zipfile in unzCloseCurrentFile\n" +
                             crc_mismatch_line(name_of(static_cast<int>(i)), data,
                                               crc32_of(data) ^ 1)
                       : "")
          << i;
    }
  }
  make_archive(300);
  ArchiveCheck sound = check_archive_at(archive, ExtractionSettings());
  EXPECT_EQ(sound.result, ExtractResult::kDone);
  EXPECT_EQ(sound.entry_failures, std::vector<std::string>(300));
}

TEST_F(ManyEntries, DebugLinesComeInArchiveOrder) {
  make_archive(200, "for i in range(0, 200, 7):\n    add(f'../up{i:03d}', b'outside')\n"
                    "    add(f'/abs{i:03d}', b'outside')\n");
  std::string expected;
  for (int i = 0; i < 200; i += 7) {
    expected += "error opening ../up" + name_of(i).substr(1) + "\nerror opening /abs" +
                name_of(i).substr(1) + "\n";
  }
  for (const Way& way : ways()) {
    SCOPED_TRACE(way.label);
    for (int round = 0; round < 3; ++round) {
      TempDir out;
      ChildRun run = extract_with(archive, out.path(), way.settings, with_debug());
      EXPECT_EQ(run.result, ExtractResult::kDone);
      EXPECT_EQ(run.out, expected);
      EXPECT_EQ(list_dir(out.path()).size(), 200u);
    }
  }
}

TEST_F(ManyEntries, CollidingNamesGoInArchiveOrder) {
  struct Case {
    const char* label;
    std::string lines;  // added after the 100 entries
    ExtractResult expected;
    std::string expected_out;
    std::vector<std::string> expected_extra;  // beside f000..f099
  };
  const Case cases[] = {
      {"the same name three times",
       "add('dup', b'first', mode=0o100600)\nadd('dup', b'second and longer')\n"
       "add('dup', b'third', mode=0o100751)\n",
       ExtractResult::kDone, "", {"dup"}},
      {"the same file by two spellings", "add('s/t', b'one')\nadd('s//./t', b'two')\n",
       ExtractResult::kDone, "", {"s"}},
      {"a file, then a name below it", "add('a', b'file')\nadd('a/b', b'below')\n",
       ExtractResult::kEntryFailed, "error opening a/b\n", {"a"}},
  };
  for (const Case& c : cases) {
    make_archive(100, c.lines);
    for (const Way& way : ways()) {
      SCOPED_TRACE(std::string(c.label) + ", " + way.label);
      TempDir out;
      ChildRun run = extract_with(archive, out.path(), way.settings);
      EXPECT_EQ(run.result, c.expected);
      EXPECT_EQ(run.out, c.expected_out);
      std::vector<std::string> names = list_dir(out.path());
      EXPECT_EQ(names.size(), 100 + c.expected_extra.size());
      for (const std::string& extra : c.expected_extra) {
        EXPECT_TRUE(path_exists(out / extra)) << extra;
      }
    }
  }
  TempDir out;
  make_archive(100, cases[0].lines);
  extract_with(archive, out.path(), settings_with(4, 12u << 20));
  EXPECT_EQ(read_file(out / "dup"), "third");
  EXPECT_EQ(file_mode(out / "dup"), 0751);
}

// Bytes of a deflated stream flipped at several places (the last one may
// fall on padding), or the archive cut short inside the data: inflated
// whole, or streamed from the file, the entry ends with the same line and
// leaves the same files as when the library reads it all.
TEST(CorruptDeflateStream, EndsAlikeWholeOrStreamed) {
  TempDir work;
  std::string plain = work / "plain.zip";
  python_zip(plain,
             "import random\nrng = random.Random(3)\n"
             "add('data.txt', b''.join(rng.choice([b'abc ', b'xyz\\n', b'hello ']) "
             "for _ in range(20000)), zipfile.ZIP_DEFLATED)\nadd('after.txt', b'after')");
  std::string bytes = read_file(plain);
  size_t data_start = 30 + 8;  // local header and name
  size_t compressed = 0;
  for (int i = 3; i >= 0; --i) compressed = compressed << 8 | static_cast<uint8_t>(bytes[18 + i]);
  std::vector<std::string> broken_archives;
  for (size_t offset : {size_t{0}, size_t{1}, size_t{5}, size_t{60}, compressed / 3,
                        compressed / 2, compressed - 9, compressed - 1}) {
    std::string broken = bytes;
    broken[data_start + offset] ^= 0x55;
    broken_archives.push_back(broken);
  }
  // The recorded compressed size, in both headers, ends the data halfway.
  std::string cut = bytes;
  size_t central = cut.find(std::string("PK\x01\x02", 4));
  for (size_t field : {size_t{18}, central + 20}) {
    for (int i = 0; i < 4; ++i) cut[field + i] = static_cast<char>((compressed / 2) >> (8 * i));
  }
  broken_archives.push_back(cut);
  for (size_t i = 0; i < broken_archives.size(); ++i) {
    SCOPED_TRACE(i);
    std::string archive = work / "broken.zip";
    write_file(archive, broken_archives[i]);
    TempDir whole, streamed, by_library;
    ChildRun expected = extract_with(archive, by_library.path(), library_way());
    bool done = expected.result == ExtractResult::kDone;
    for (auto [way, dir] : {std::pair{settings_with(1, 12u << 20), &whole},
                            std::pair{settings_with(1, 0), &streamed}}) {
      ChildRun run = extract_with(archive, dir->path(), way);
      EXPECT_EQ(run.result, expected.result);
      EXPECT_EQ(run.out, expected.out);
      EXPECT_EQ(first_difference(snapshot(dir->path(), done), snapshot(by_library.path(), done)),
                "");
    }
  }
}

// An entry the generator compressed in pieces: inflated at once on several
// threads, and every fault in its index or data ends as when the library
// reads it all.
class PiecedEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(payload.c_str(), 0755);
    std::string data;
    uint32_t state = 7;
    while (data.size() < 3 * kPieceSize + 5000) {
      state = state * 1103515245 + 12345;
      data += state % 5 == 0 ? std::string(1, static_cast<char>(state >> 16)) : "word ";
    }
    write_file(payload + "/a_big", data);
    write_file(payload + "/b_small", "small");
    ASSERT_TRUE(zip_directory_tree(payload, archive, stderr));
    bytes = read_file(archive);
    // The index: id, size, version 1, then the piece size, 1 MiB.
    const std::string id("\x64\x6c", 2), head("\x01\x00\x00\x10\x00", 5);
    for (index_at = bytes.find(id); index_at != std::string::npos;
         index_at = bytes.find(id, index_at + 1)) {
      if (bytes.compare(index_at + 4, head.size(), head) == 0) break;
    }
    ASSERT_NE(index_at, std::string::npos);
  }
  uint64_t first_start() const {
    uint64_t start = 0;
    for (int i = 7; i >= 0; --i) start = start << 8 | static_cast<uint8_t>(bytes[index_at + 9 + i]);
    return start;
  }

  TempDir work;
  std::string payload = work / "payload";
  std::string archive = work / "pieced.zip";
  std::string bytes;
  size_t index_at = 0;
};

TEST_F(PiecedEntries, EndAsWhenTheLibraryReadsThem) {
  constexpr size_t kDataStart = 30 + 5;  // the first entry's local header and name
  std::string moved = bytes;
  moved[index_at + 9] = static_cast<char>(moved[index_at + 9] + 1);
  std::string flipped = bytes;
  flipped[kDataStart + first_start() + 100] ^= 0x55;
  std::string crc_broken = work / "crc.zip";
  write_file(crc_broken, bytes);
  write_file(work / "crc.py", kCrcPatch);
  run_shell("python3 '" + (work / "crc.py") + "' '" + crc_broken + "' a_big");
  struct Case {
    const char* label;
    std::string archive_bytes;
  } cases[] = {
      {"as made", bytes},
      {"a start moved by a byte", moved},
      {"a byte changed inside the second piece", flipped},
      {"the recorded CRC wrong", read_file(crc_broken)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(archive, c.archive_bytes);
    TempDir by_library;
    ChildRun expected = extract_with(archive, by_library.path(), library_way());
    bool done = expected.result == ExtractResult::kDone;
    for (const Way& way : ways()) {
      SCOPED_TRACE(way.label);
      TempDir out;
      ChildRun run = extract_with(archive, out.path(), way.settings);
      EXPECT_EQ(run.result, expected.result);
      EXPECT_EQ(run.out, expected.out);
      EXPECT_EQ(first_difference(snapshot(out.path(), done), snapshot(by_library.path(), done)),
                "");
      ArchiveCheck check = check_archive_at(archive, way.settings);
      EXPECT_EQ(check.result, expected.result);
    }
  }
  write_file(archive, bytes);
  run_shell("unzip -tq '" + archive + "' > /dev/null");  // one ordinary stream for unzip too
  TempDir out;
  EXPECT_EQ(extract_with(archive, out.path(), ExtractionSettings()).result, ExtractResult::kDone);
  EXPECT_EQ(read_file(out / "a_big"), read_file(payload + "/a_big"));
}

TEST(StopSignal, SetBeforeTheStartWritesNothingOnAnyWay) {
  TempDir work;
  std::string archive = work / "a.zip";
  python_zip(archive, "for i in range(100):\n    add(f'f{i}', b'x' * 1000)\n");
  for (const Way& way : ways()) {
    SCOPED_TRACE(way.label);
    TempDir out;
    std::atomic<int> stop_signal(2);
    ChildRun run = run_in_child(
        [&] { return extract_archive_at(archive, out.path(), way.settings, &stop_signal); });
    EXPECT_EQ(run.result, ExtractResult::kInterrupted);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(list_dir(out.path()), std::vector<std::string>{});
  }
}

}  // namespace

namespace {

// The entry's output is a FIFO that a reader drains: the stop signal comes
// with the first bytes read, while the pipe (64 KB) holds back the rest of
// the first 128 KB block. That block is finished, no other is read, and
// nothing is printed.
TEST(StopSignal, ComesBetweenTheBlocksOfAnEntry) {
  TempDir work, out;
  std::string archive = work / "a.zip";
  python_zip(archive, "add('big.bin', bytes(range(256)) * 4096)\nadd('after.txt', b'x')");
  ASSERT_EQ(mkfifo((out / "big.bin").c_str(), 0600), 0);
  ChildRun run = run_in_child([&] {
    std::atomic<int> stop_signal(0);
    size_t drained = 0;
    std::thread reader([&] {
      int fd = open((out / "big.bin").c_str(), O_RDONLY | O_CLOEXEC);
      char buffer[4096];
      ssize_t count;
      while ((count = read(fd, buffer, sizeof buffer)) > 0) {
        drained += static_cast<size_t>(count);
        stop_signal.store(15);
      }
      close(fd);
    });
    ExtractResult result = extract_archive_at(archive, out.path(), settings_with(1, 12u << 20),
                                              &stop_signal);
    reader.join();
    std::printf("%zu bytes drained", drained);
    return result;
  });
  EXPECT_EQ(run.result, ExtractResult::kInterrupted);
  EXPECT_EQ(run.out, "131072 bytes drained");
  EXPECT_FALSE(path_exists(out / "after.txt"));
}

}  // namespace
