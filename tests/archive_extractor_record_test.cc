// Entries whose data disagrees with their record, unpacked by the built
// launcher (with the minizip it links): each must fail the run, whether the
// library's CRC check or the extractor's own count and CRC catch it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

constexpr int kDataSize = 300000;  // more than one copy buffer; the script makes as many

// Writes data.bin (method given) and after.txt with Python's zipfile, then
// applies the patches: each sets the CRC ("crc") or the uncompressed size
// ("size") of data.bin in its local and its central header.
const char kZipScript[] = R"(import struct, sys, zipfile
path, method, patches = sys.argv[1], sys.argv[2], sys.argv[3:]
data = bytes((i * 7 + i // 1000) % 251 for i in range(300000))
with zipfile.ZipFile(path, 'w') as z:
    info = zipfile.ZipInfo('data.bin', (2020, 5, 17, 10, 20, 30))
    info.compress_type = zipfile.ZIP_DEFLATED if method == 'deflated' else zipfile.ZIP_STORED
    info.external_attr = 0o100644 << 16
    z.writestr(info, data)
    z.writestr('after.txt', b'after')
b = bytearray(open(path, 'rb').read())
central = struct.unpack_from('<I', b, len(b) - 6)[0]
for patch in patches:
    field, value = patch.split('=')
    value = int(value, 0)
    struct.pack_into('<I', b, 14 if field == 'crc' else 22, value)
    struct.pack_into('<I', b, central + (16 if field == 'crc' else 24), value)
open(path, 'wb').write(bytes(b))
)";

std::string payload_data() {
  std::string data(kDataSize, '\0');
  for (int i = 0; i < kDataSize; ++i) data[i] = static_cast<char>((i * 7 + i / 1000) % 251);
  return data;
}

constexpr char kCrcFailure[] = "error -105 with zipfile in unzCloseCurrentFile\n";

struct RecordCase {
  const char* label;
  const char* method;
  const char* patches;
  bool fails;
  size_t written;  // bytes of data.bin in a finished extraction
  const char* line = kCrcFailure;  // the extractor's line of a failed run
};

const RecordCase kRecordCases[] = {
    {"deflated, intact", "deflated", "", false, kDataSize},
    {"deflated, CRC recorded wrong", "deflated", "crc=0x12345678", true, kDataSize},
    {"stored, CRC recorded wrong", "stored", "crc=0x12345678", true, kDataSize},
    // The library hands out no more than the recorded size.
    {"deflated, recorded size shorter than the data", "deflated", "size=299000", true, 299000},
    {"stored, recorded size shorter than the data", "stored", "size=299000", true, 299000},
    {"deflated, recorded size longer than the data", "deflated", "size=301000", true, kDataSize},
    // Stored data holds no more than itself: refused before anything is read.
    {"stored, recorded size longer than the data", "stored", "size=301000", true, kDataSize,
     "error: entry 'data.bin': its recorded size of 301000 bytes is more than its 300000 stored "
     "bytes\n"},
    // A zip64 placeholder without the extra field that would give the size.
    {"placeholder size, intact", "deflated", "size=0xFFFFFFFF", false, kDataSize},
    {"placeholder size, stored, intact", "stored", "size=0xFFFFFFFF", false, kDataSize},
    {"placeholder size, CRC recorded wrong", "deflated", "size=0xFFFFFFFF crc=0x12345678", true,
     kDataSize},
    {"placeholder size, stored, CRC recorded wrong", "stored", "size=0xFFFFFFFF crc=1", true,
     kDataSize},
};

TEST(ArchiveExtractorRecord, DataDisagreeingWithItsRecordFailsTheRun) {
  for (const auto& c : kRecordCases) {
    SCOPED_TRACE(c.label);
    TempDir work, target;
    std::string script = work / "zip.py";
    write_file(script, kZipScript);
    run_shell("python3 '" + script + "' '" + (work / "a.zip") + "' " + c.method + " " +
              c.patches);
    PackageContents contents;
    contents.archive_path = work / "a.zip";
    contents.command_template = "./data.bin";
    make_package(contents, work / "pkg.bin");

    ProcessResult result = run_process(
        {work / "pkg.bin", "--sfx-extract-dir", target.path(), "--sfx-extract-only"});
    std::string dir = target / "pkg-dir";
    std::string extracting = "Extracting to " + dir + " ...";
    if (c.fails) {
      EXPECT_EQ(result.status, 252);
      const std::string closed = extracting + c.line;
      EXPECT_EQ(result.out.substr(0, closed.size()), closed);
      // Data that came out otherwise than recorded is then named.
      if (c.line == kCrcFailure) {
        EXPECT_TRUE(is_data_mismatch_line(result.out.substr(closed.size()), "data.bin"))
            << result.out;
      } else {
        EXPECT_EQ(result.out, closed);
      }
      EXPECT_EQ(result.err, "-E- No valid attachment found\n");
      // A failed extraction is not kept, not even in part.
      EXPECT_FALSE(path_exists(dir));
    } else {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.out, extracting + " Done\n");
      EXPECT_EQ(read_file(dir + "/after.txt"), "after");
      EXPECT_EQ(read_file(dir + "/data.bin"), payload_data().substr(0, c.written));
    }
  }
}

}  // namespace
