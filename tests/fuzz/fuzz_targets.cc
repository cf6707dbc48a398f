/*
 * Each of the three functions at the end turns one fuzz input into scratch files, runs the
 * launcher's code on them and returns a description of the first fault found, or an empty string.
 * What the code should do is worked out here a second time, by simpler means, and the two outcomes
 * are compared. The package reader is held against expected_read. The extractor runs twice, once
 * the plain way and once in a sandbox whose surroundings are recorded before and after. Seals,
 * signatures and keys are parsed, written again and compared, with the input's first byte picking
 * which. All of them share one scratch directory, made on first use and removed at exit, in which
 * each input clears its own part before filling it.
 */
#include "tests/fuzz/fuzz_targets.h"

#include <dirent.h>
#include <fcntl.h>
#include <blake2.h>
#include <minizip/unzip.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "base/printable_text.h"
#include "extract/archive_extractor.h"
#include "extract/extraction_settings.h"
#include "package/minisign_signature.h"
#include "package/package_layout.h"
#include "package/package_reader.h"
#include "package/package_seal.h"
#include "tests/launcher_reading.h"
#include "tools/minisign_keys.h"

namespace {

// ---- Scratch files -------------------------------------------------------

std::vector<std::string> list_names(const std::string& dir) {
  // A directory that cannot be opened gives the same empty list as an empty one.
  std::vector<std::string> names;
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) return names;
  while (dirent* entry = readdir(handle)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.push_back(entry->d_name);
    }
  }
  closedir(handle);
  // readdir promises no order; sorting lets check_read compare the list with a plain vector and
  // makes tree walks repeat exactly.
  std::sort(names.begin(), names.end());
  return names;
}

// Never follows a link: a planted one must not take the removal elsewhere.
void remove_tree(const std::string& path) {
  struct stat status;
  // A path that does not exist is no error, so callers may clear a directory before it was ever
  // made. lstat looks at a link itself, which is then unlinked like a file.
  if (lstat(path.c_str(), &status) != 0) return;
  if (!S_ISDIR(status.st_mode)) {
    unlink(path.c_str());
    return;
  }
  // Children go first, since rmdir takes only an empty directory. list_names has closed its handle
  // before the recursion starts, so deep trees do not pile up open descriptors.
  for (const std::string& name : list_names(path)) remove_tree(path + "/" + name);
  rmdir(path.c_str());
}

// Replaces the whole file with one write call; a short write counts as failure and is not
// continued. Empty bytes succeed, as a write of 0 returns 0.
bool write_bytes(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  // close comes first in the condition so that the descriptor is released even when the write
  // failed.
  return close(fd) == 0 && written;
}

// Returns false, with bytes left as they were, when the file cannot be opened. Earlier content of
// bytes is dropped once it is open.
bool read_bytes(const std::string& path, std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes.clear();
  char buffer[4096];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, count);
  std::fclose(file);
  return true;
}

// Holds the scratch directory's path; empty means that none has been made yet.
std::string& scratch_path() {
  static std::string path;
  return path;
}

// atexit takes a function without arguments, hence this wrapper around the shared path.
void remove_scratch_dir() { remove_tree(scratch_path()); }

// Makes the directory on the first call and returns the same path from then on, so all inputs of
// one process work in one place.
const std::string& scratch_dir() {
  std::string& path = scratch_path();
  if (!path.empty()) return path;
  // A TMPDIR that is set but empty counts as unset; otherwise the directory would land in the file
  // system's root.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/lodrin_fuzz_XXXXXX";
  // mkdtemp overwrites the six X in place, so pattern holds the real name afterwards. Without a
  // scratch directory no check can run, which is why failure ends the process instead of being
  // returned as a fault.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path = pattern;
  // The string behind path was constructed before this registration, so at exit the handler runs
  // before the string is destroyed.
  std::atexit(remove_scratch_dir);
  return path;
}

// ---- Package reader --------------------------------------------------------

// What reading a package must leave, worked out straight from the layout
// rather than by the reader's own steps.
struct ExpectedRead {
  // The defaults describe a rejected package: unreadable, no archive, empty texts. expected_read
  // returns them unchanged from each of its early exits.
  PackageReadResult result = PackageReadResult::kPackageUnreadable;
  bool archive_written = false;
  std::string command_template;
  std::string archive;
  bool has_extra_tool = false;
  std::string extra_tool_command;
};

// The layout constants hold the markers back to front: "CBA" comes out as "ABC".
std::string restored_marker(const char* reversed) {
  std::string text(reversed);
  return std::string(text.rbegin(), text.rend());
}

// The 32-byte window at position, read as NUL-terminated text, is the marker.
bool window_holds(const std::string& bytes, int64_t position, const std::string& marker) {
  // compare throws when position lies beyond the end, so callers must pass one inside the file.
  // The zero byte right behind the marker is needed as well: a longer text that merely starts with
  // the marker does not match.
  return bytes.compare(position, marker.size(), marker) == 0 &&
         bytes[position + marker.size()] == '\0';
}

std::string field_text(const std::string& bytes, int64_t position, size_t width) {
  // The text ends at the first zero byte. Without one, find gives npos and the full width is the
  // text: width 4 over "ab\0c" gives "ab", over "abcd" gives "abcd".
  std::string field = bytes.substr(position, width);
  return field.substr(0, field.find('\0'));
}

uint32_t big_endian_at(const std::string& bytes, int64_t position) {
  uint32_t value = 0;
  // The cast keeps bytes from 0x80 up from being sign-extended over the higher ones. The bytes 00
  // 00 01 02 give 258.
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[position + i]);
  return value;
}

// Works out the reader's outcome from the complete bytes in memory. It finds the version marker,
// measures all other sections backwards from the end of the version section, and fills in fields
// only once the whole trailer is known to fit.
ExpectedRead expected_read(const std::string& bytes) {
  using namespace package_layout;
  // Signed on purpose: for a file shorter than a marker field the differences below turn negative
  // and the loop is skipped, where unsigned values would wrap to huge positions.
  const int64_t size = static_cast<int64_t>(bytes.size());
  const int64_t marker_size = kMarkerFieldSize;
  ExpectedRead expected;
  // The last match wins; position 0 is never a match.
  const std::string version_marker = restored_marker(kVersionMarkerReversed);
  int64_t marker = 0;
  // The scan starts at the last position with room for a whole marker field and stops at its first
  // hit, which is the last one in the file. Ending at 1 leaves 0 free to mean that nothing was
  // found.
  for (int64_t p = size - marker_size; p >= 1 && marker == 0; --p) {
    if (window_holds(bytes, p, version_marker)) marker = p;
  }
  // A marker so near the end that its section would be cut off makes the package unreadable; no
  // earlier marker is tried instead.
  if (marker == 0 || marker + static_cast<int64_t>(kVersionSectionSize) > size) return expected;
  if (bytes.compare(marker + marker_size, sizeof kLayoutVersion, kLayoutVersion,
                    sizeof kLayoutVersion) != 0) {
    return expected;
  }

  const int64_t trailer_end = marker + kVersionSectionSize;
  // Distances count from the end of the version section and not from the end of the file, because
  // other bytes may follow the trailer.
  const int64_t extra_position = trailer_end - kExtraToolMarkerDistance;
  const bool has_extra_tool =
      extra_position > 0 &&
      window_holds(bytes, extra_position, restored_marker(kExtraToolMarkerReversed));
  // A missing extra tool section is no failure. It takes no room, so the command section then lies
  // directly before the version section.
  const int64_t section_size = has_extra_tool ? kExtraToolSectionSize : 0;
  const int64_t command_position =
      trailer_end - kVersionSectionSize - section_size - kCommandSectionSize;
  // The command section would start before the file does. This is the last way to be unreadable;
  // from here on the fields are filled in.
  if (command_position < 0) return expected;

  expected.has_extra_tool = has_extra_tool;
  if (has_extra_tool) {
    expected.extra_tool_command =
        field_text(bytes, extra_position + marker_size, kExtraToolCommandFieldSize);
  }
  expected.command_template = field_text(bytes, command_position, kCommandFieldSize);
  const uint32_t length = big_endian_at(bytes, command_position + kCommandFieldSize);
  // The start wraps modulo 2^32 when the length reaches beyond the file's start.
  const uint64_t start = static_cast<uint32_t>(static_cast<uint32_t>(command_position) - length);
  // substr throws for a start beyond the end and clips a length that is too long. A start outside
  // the file therefore leaves the archive empty, and one inside it yields whatever bytes there
  // are.
  if (start < bytes.size()) expected.archive = bytes.substr(start, length);
  expected.archive_written = true;
  // The archive file is expected even when the attachment is short, holding the part that was
  // there. A length of 0 counts as read in full, with an empty archive.
  expected.result = expected.archive.size() == length ? PackageReadResult::kRead
                                                      : PackageReadResult::kAttachmentShort;
  return expected;
}

// Compares the result first, since a wrong result usually explains the differences after it, then
// the trailer's texts, then what lies on disk. An empty string means that all agree.
std::string check_read(const ExpectedRead& expected, const LauncherRead& read,
                       const std::string& staging_dir) {
  const int result = static_cast<int>(read.result);
  if (read.result != expected.result) {
    return "result " + std::to_string(result) + ", expected " +
           std::to_string(static_cast<int>(expected.result));
  }
  const PackageTrailer& info = read.package;
  if (info.command_template != expected.command_template) return "command template differs";
  if (info.has_extra_tool != expected.has_extra_tool ||
      info.extra_tool_command != expected.extra_tool_command) {
    return "extra tool command differs";
  }
  if (read.archive.written != expected.archive_written) return "archive_written is wrong";

  std::vector<std::string> allowed;
  if (expected.archive_written) allowed.push_back("archive.zip");
  // The whole list is compared, so a missing archive.zip is caught as well as an additional file.
  if (list_names(staging_dir) != allowed) return "the staging directory holds other files";
  if (!expected.archive_written) {
    return read.archive.path.empty() ? "" : "archive path set without an archive";
  }

  if (read.archive.path != staging_dir + "/archive.zip") return "archive path is wrong";
  struct stat status;
  std::string archive;
  // lstat, so that a link named archive.zip is not taken for the file itself.
  if (lstat(read.archive.path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      !read_bytes(read.archive.path, archive)) {
    return "archive.zip is not a readable regular file";
  }
  // Holds for a short attachment too: expected.archive then has just the bytes that could be read.
  return archive == expected.archive ? "" : "archive.zip differs from the attachment";
}

// ---- Archive extractor -----------------------------------------------------

struct PathState {
  // The state of one path without its content. Writing the same number of bytes again still shows
  // in the times, and a file replaced by another shows in the inode. The defaults stand for a path
  // that does not exist.
  bool exists = false;
  mode_t mode = 0;
  off_t size = 0;
  ino_t inode = 0;
  timespec modified = {};
  timespec changed = {};
};

// timespec is a C struct without a comparison. This must stand before the PathState comparison,
// which would not find it otherwise.
bool operator==(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool operator==(const PathState& a, const PathState& b) {
  return a.exists == b.exists && a.mode == b.mode && a.size == b.size && a.inode == b.inode &&
         a.modified == b.modified && a.changed == b.changed;
}

PathState path_state(const std::string& path) {
  struct stat status;
  PathState state;
  // Two missing paths compare equal, while one that appears or vanishes in between differs in
  // exists.
  if (lstat(path.c_str(), &status) != 0) return state;
  state.exists = true;
  state.mode = status.st_mode;
  state.size = status.st_size;
  state.inode = status.st_ino;
  state.modified = status.st_mtim;
  state.changed = status.st_ctim;
  return state;
}

using TreeState = std::map<std::string, PathState>;

// No leading slash for an entry at the top, so that these keys have the same form as the paths
// normalized builds.
std::string joined(const std::string& relative, const std::string& name) {
  return relative.empty() ? name : relative + "/" + name;
}

// Everything below root, by relative path. Of the directory skip only its
// kind and mode count: the extraction fills it.
void record_tree(const std::string& root, const std::string& relative, const std::string& skip,
                 TreeState& tree) {
  const std::string path = relative.empty() ? root : root + "/" + relative;
  PathState state = path_state(path);
  if (relative == skip) {
    PathState kind;
    kind.exists = state.exists;
    kind.mode = state.mode;
    tree[relative] = kind;
    // What lies inside the skipped directory is judged by check_extracted, so the walk does not
    // enter it.
    return;
  }
  tree[relative] = state;
  // The mode comes from lstat, so a link is recorded as a link and not followed.
  if (!S_ISDIR(state.mode)) return;
  for (const std::string& name : list_names(path)) {
    record_tree(root, joined(relative, name), skip, tree);
  }
}

std::string first_difference(const TreeState& before, const TreeState& after) {
  for (const auto& [path, state] : after) {
    auto old = before.find(path);
    if (old == before.end() || !(old->second == state)) return path;
  }
  // The first loop walks what exists now, so a path that has vanished can show up only here.
  // Presence is all that matters, as the states of the others were compared above.
  for (const auto& [path, state] : before) {
    if (after.count(path) == 0) return path;
  }
  return "";
}

// Relative path and mode of everything the extraction left.
void list_extracted(const std::string& root, const std::string& relative,
                    std::map<std::string, mode_t>& found) {
  const std::string path = relative.empty() ? root : root + "/" + relative;
  for (const std::string& name : list_names(path)) {
    const std::string child = joined(relative, name);
    PathState state = path_state(root + "/" + child);
    found[child] = state.mode;
    // Links to directories are listed but not entered, so everything found lies below root itself.
    if (S_ISDIR(state.mode)) list_extracted(root, child, found);
  }
}

// The two differ when a name has a zero byte inside: "a\0b" has the text "a" and the stored size
// 3.
struct EntryName {
  std::string text;       // up to the first NUL, as a C string sees it
  uLong stored_size = 0;  // as recorded, NULs and all
};

// Read with a buffer wide enough for any name, independent of the extractor's.
std::vector<EntryName> list_entry_names(const std::string& archive_path) {
  std::vector<EntryName> names;
  unzFile archive = unzOpen64(archive_path.c_str());
  // For bytes that are no archive the list is empty, so allowed_paths permits nothing and any file
  // the extractor leaves is a fault.
  if (archive == nullptr) return names;
  // A ZIP name's length is a 16-bit field, at most 65535, so no name is cut here. The names are
  // needed whole to work out where a long one would have pointed.
  std::vector<char> buffer(65536 + 1);
  do {
    unz_file_info64 info;
    // An entry that cannot be read ends the list; the names before it still count.
    if (unzGetCurrentFileInfo64(archive, &info, buffer.data(), 65536, nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
      break;
    }
    size_t copied = std::min<size_t>(info.size_filename, 65536);
    // strnlen is bounded by the bytes copied, so the search for a zero byte does not run into an
    // earlier, longer name still in the buffer.
    names.push_back({std::string(buffer.data(), strnlen(buffer.data(), copied)),
                     info.size_filename});
  } while (unzGoToNextFile(archive) == UNZ_OK);
  unzClose(archive);
  return names;
}

// Used wherever a name is cut into directory parts. path_components cuts at "/" alone, as the file
// system does.
bool is_separator(char c) { return c == '/' || c == '\\'; }

// The rules: nothing is written for an absolute name, a name with a ".."
// component (either separator), or a name too long to be handed over whole.
bool may_be_written(const EntryName& name) {
  // The limit applies to the stored size, because a zero byte can make a long name look short. A
  // stored size of 255 passes, 256 does not.
  if (name.stored_size >= 256 || name.text.empty() || name.text[0] == '/') return false;
  size_t start = 0;
  // i runs up to size() itself, so the last component is examined like those that end in a
  // separator. For "a\.." the final step compares the two characters from position 2 and refuses
  // the name.
  for (size_t i = 0; i <= name.text.size(); ++i) {
    if (i < name.text.size() && !is_separator(name.text[i])) continue;
    // The comparison takes the whole component, so "..a" and "a..b" pass.
    if (name.text.compare(start, i - start, "..") == 0) return false;
    start = i + 1;
  }
  return true;
}

// Empty components are kept for the callers to drop: "a//b" gives "a", "" and "b", and an empty
// path gives one empty component.
std::vector<std::string> path_components(const std::string& path) {
  std::vector<std::string> components;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    components.push_back(path.substr(start, i - start));
    start = i + 1;
  }
  return components;
}

// The path the file system makes of a name below the extraction directory:
// only "/" separates, empty and "." components vanish.
std::string normalized(const std::string& name) {
  // "./a//b/" becomes "a/b", the form in which list_extracted reports it. A ".." would be kept as
  // it is; allowed_paths passes in only names that have none.
  std::string path;
  for (const std::string& component : path_components(name)) {
    if (component.empty() || component == ".") continue;
    path = joined(path, component);
  }
  return path;
}

// Where a name would land, resolved by its text alone from dir.
std::string lexical_target(const std::string& dir, const std::string& name) {
  std::vector<std::string> kept;
  // An absolute name starts at the root and ignores dir. Links are not looked at, as the result
  // comes from the text alone.
  for (const std::string& component : path_components(name[0] == '/' ? name : dir + "/" + name)) {
    if (component.empty() || component == ".") continue;
    if (component != "..") {
      kept.push_back(component);
    } else if (!kept.empty()) {
      // A ".." at the root stays at the root, as it does in the file system: from "/t/x" the name
      // "../../../e" leads to "/e".
      kept.pop_back();
    }
  }
  std::string path;
  for (const std::string& component : kept) path += "/" + component;
  return path.empty() ? "/" : path;
}

// Each name and each of its directory parts, as they may appear on disk.
std::set<std::string> allowed_paths(const std::vector<EntryName>& names) {
  // For "a/b\c" the set gets "a", "a/b" and "a/b\c": the part before either separator may exist as
  // a directory, and the backslash may also stay inside a file name.
  std::set<std::string> allowed;
  for (const EntryName& name : names) {
    if (!may_be_written(name)) continue;
    for (size_t i = 0; i < name.text.size(); ++i) {
      if (is_separator(name.text[i])) allowed.insert(normalized(name.text.substr(0, i)));
    }
    allowed.insert(normalized(name.text));
  }
  return allowed;
}

// Paths outside the extraction directory that a name or one of its
// directory parts points at.
std::map<std::string, PathState> escape_targets(const std::vector<EntryName>& names,
                                                const std::string& extraction_dir) {
  // The state of each target is taken here, before any extraction, and compared again once both
  // runs are over.
  std::map<std::string, PathState> targets;
  const std::string inside = extraction_dir + "/";
  for (const EntryName& name : names) {
    // Starts at 1 so that the slash that opens an absolute name does not give an empty part. From
    // /s/run/sandbox/extract-dir the name "../../x" yields /s/run/sandbox, /s/run and /s/run/x.
    for (size_t i = 1; i <= name.text.size(); ++i) {
      if (i < name.text.size() && !is_separator(name.text[i])) continue;
      std::string target = lexical_target(extraction_dir, name.text.substr(0, i));
      // inside ends in a slash, so a neighbour such as extract-dir2 counts as outside. So does the
      // extraction directory itself, which a name like "a/.." leads to; unchanged_target then just
      // asks that it stays the same directory.
      if (target.compare(0, inside.size(), inside) == 0) continue;
      targets[target] = path_state(target);
    }
  }
  return targets;
}

// Others may add to a directory such as /tmp meanwhile; a write through a
// name shows on the name's own target, so a directory only has to stay put.
bool unchanged_target(const PathState& before, const PathState& after) {
  if (before.exists && after.exists && S_ISDIR(before.mode) && S_ISDIR(after.mode)) {
    return before.inode == after.inode && before.mode == after.mode;
  }
  // Covers files, links and paths that appeared or vanished: any difference in state counts.
  return before == after;
}

// Asks whether everything found was permitted, not whether every permitted path was written; what
// is missing shows up when compare_ways holds the two runs against each other.
std::string check_extracted(const std::string& extraction_dir, const std::set<std::string>& allowed) {
  std::map<std::string, mode_t> found;
  list_extracted(extraction_dir, "", found);
  for (const auto& [path, mode] : found) {
    if (!S_ISREG(mode) && !S_ISDIR(mode)) return "extracted something neither file nor directory: " + path;
    if (allowed.count(path) == 0) return "left a file that must not be written: " + path;
  }
  return "";
}

// What one way through the archive printed and returned.
struct ExtractionRun {
  ExtractResult result = ExtractResult::kDone;
  std::string out;
};

ExtractionRun extract_capturing_stdout(const ArchiveSource& archive, const std::string& dir,
                                       const ExtractionSettings& settings) {
  const std::string captured = scratch_dir() + "/stdout";
  // Text still buffered would otherwise be written into the capture file after the switch and be
  // taken for the extractor's.
  std::fflush(stdout);
  int saved = dup(1);
  int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (saved < 0 || file < 0) std::abort();
  dup2(file, 1);
  // Descriptor 1 keeps the capture file open; this one is no longer needed.
  close(file);
  ExtractionRun run;
  run.result = extract_archive(archive, dir, settings, stdout);
  // Must come before descriptor 1 is switched back, or the extractor's last lines would go to the
  // real standard output and be missing from run.out.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  read_bytes(captured, run.out);
  return run;
}

// One worker, the library reading and inflating every entry: the plain
// way, against which the others are held.
ExtractionSettings plain_way() {
  ExtractionSettings settings;
  settings.workers = 1;
  settings.whole_entry_limit = 0;
  settings.direct_reads = false;
  return settings;
}

// Several workers, whole-entry inflation with a limit and a budget that
// send some entries the streaming way; chosen by the input, so that a
// finding replays the same way.
ExtractionSettings fuzzed_way(const std::string& bytes) {
  ExtractionSettings settings;
  // Two to four workers. An input of 10 bytes gets 2 + 1 = 3 workers, a whole-entry limit of 1024
  // since 5 is odd, and a budget of 4096 since 10 is a multiple of 5.
  settings.workers = 2 + bytes.size() % 3;
  // Without these zeros, small archives could fall below the least size or count for parallel
  // work, and fuzz inputs are mostly small.
  settings.parallel_min_bytes = 0;
  settings.parallel_min_entries = 0;
  // Halving first keeps this choice apart from the odd or even length, which already decides
  // whether the archive is read from inside a package.
  settings.whole_entry_limit = bytes.size() / 2 % 2 == 0 ? 4u << 20 : 1024;
  settings.inflate_budget = bytes.size() % 5 == 0 ? 4096 : 24u << 20;
  return settings;
}

// One text for a whole tree, to be compared with ==. The map gives a fixed order, and the size
// before the bytes keeps a file's content from passing for the next file's line.
std::string content_of_tree(const std::string& dir) {
  std::map<std::string, mode_t> found;
  list_extracted(dir, "", found);
  std::string text;
  for (const auto& [path, mode] : found) {
    std::string bytes;
    if (S_ISREG(mode)) read_bytes(dir + "/" + path, bytes);
    text += path + " " + std::to_string(mode) + " " + std::to_string(bytes.size()) + " " + bytes;
    text += '\n';
  }
  return text;
}

// The fuzzed way must print and return what the plain way does, and leave
// the same files when both finished.
std::string compare_ways(const ExtractionRun& plain, const ExtractionRun& fuzzed,
                         const std::string& plain_dir, const std::string& fuzzed_dir) {
  if (plain.result != fuzzed.result) {
    return "result " + std::to_string(static_cast<int>(fuzzed.result)) + ", the plain way " +
           std::to_string(static_cast<int>(plain.result));
  }
  if (plain.out != fuzzed.out) {
    return "printed \"" + fuzzed.out + "\", the plain way \"" + plain.out + "\"";
  }
  // The results are equal by now, so one test serves for both. What an unfinished run leaves
  // behind is not compared.
  if (plain.result != ExtractResult::kDone) return "";
  return content_of_tree(plain_dir) == content_of_tree(fuzzed_dir)
             ? "" : "extracted other files than the plain way";
}

std::string working_directory() {
  char path[4096];
  return getcwd(path, sizeof path) != nullptr ? path : "";
}

// Inputs of odd length are read the launcher's way, inside the package: from
// a file that holds them behind a few other bytes.
size_t bytes_before_the_archive(const std::string& archive_bytes) {
  // For odd lengths 1 to 13 bytes: 15 gives 1 + 2 = 3. The result is 0 exactly for even lengths,
  // and the caller uses that to choose how to open the archive.
  return archive_bytes.size() % 2 == 1 ? 1 + archive_bytes.size() % 13 : 0;
}

bool make_extractor_scratch(const std::string& run, const std::string& archive_bytes) {
  // The byte behind the archive makes the package longer than offset plus size, so reading up to
  // the end of the file would take in something that is not the archive's.
  std::string package = std::string(bytes_before_the_archive(archive_bytes), 'P') +
                        archive_bytes + "0";
  // Directories come before what goes into them, and the first failure stops the chain; run itself
  // must not exist yet. The sentinel and kept files must survive unchanged, and the link beside
  // the extraction directory leads to outside, so a write through "../link" would show there.
  return mkdir(run.c_str(), 0700) == 0 && write_bytes(run + "/archive.zip", archive_bytes) &&
         write_bytes(run + "/package", package) &&
         mkdir((run + "/outside").c_str(), 0700) == 0 &&
         write_bytes(run + "/outside/sentinel", "sentinel\n") &&
         mkdir((run + "/sandbox").c_str(), 0700) == 0 &&
         write_bytes(run + "/sandbox/kept", "kept\n") &&
         symlink("../outside", (run + "/sandbox/link").c_str()) == 0 &&
         mkdir((run + "/sandbox/extract-dir").c_str(), 0700) == 0;
}

// ---- Package texts: the seal, minisign signatures and keys -----------------

// What a unit put into the sink it was given.
class MessageSink {
 public:
  // open_memstream stores the addresses of buffer_ and size_ and updates both whenever the stream
  // is flushed or closed.
  MessageSink() : file_(open_memstream(&buffer_, &size_)) {
    if (file_ == nullptr) std::abort();
  }
  // The stream goes first because closing it still touches the buffer, which then belongs to this
  // class and must be freed.
  ~MessageSink() {
    std::fclose(file_);
    std::free(buffer_);
  }
  // A copy would close the same stream and free the same buffer twice; the stream also points at
  // this object's own members.
  MessageSink(const MessageSink&) = delete;
  MessageSink& operator=(const MessageSink&) = delete;
  FILE* file() const { return file_; }
  std::string text() {
    // Until a flush, buffer_ and size_ need not show what was written. Using size_ keeps zero
    // bytes that a unit printed.
    std::fflush(file_);
    return std::string(buffer_, size_);
  }

 private:
  // The order of the members matters: they are initialised from top to bottom, so with file_ first
  // these initialisers would wipe out what open_memstream had set.
  char* buffer_ = nullptr;
  size_t size_ = 0;
  FILE* file_;
};

// Takes int so that the -1 standing for a byte past the end falls outside the ranges asked for.
bool in_range(int byte, int low, int high) { return byte >= low && byte <= high; }

// Unicode's table of well-formed UTF-8 byte sequences: the length of the
// one at text[at], or 0 when none starts there.
size_t well_formed_length(const std::string& text, size_t at) {
  auto byte = [&](size_t i) {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : -1;
  };
  // at must lie inside the text: past its end lead would be -1 and pass for a one-byte character.
  const int lead = byte(0);
  if (lead <= 0x7f) return 1;
  // Two-byte leads begin at C2, as C0 and C1 could only write ASCII in a longer form.
  if (in_range(lead, 0xc2, 0xdf)) return in_range(byte(1), 0x80, 0xbf) ? 2 : 0;
  // Four leads narrow the second byte: E0 and F0 from below, to shut out longer forms of smaller
  // characters, ED from above to shut out surrogates, and F4 from above to stop at U+10FFFF.
  const int low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
  const int high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
  if (in_range(lead, 0xe0, 0xef)) {
    return in_range(byte(1), low, high) && in_range(byte(2), 0x80, 0xbf) ? 3 : 0;
  }
  if (in_range(lead, 0xf0, 0xf4)) {
    return in_range(byte(1), low, high) && in_range(byte(2), 0x80, 0xbf) &&
                   in_range(byte(3), 0x80, 0xbf)
               ? 4 : 0;
  }
  // Reached by the leads 80 to C1 and F5 to FF, which start no character.
  return 0;
}

// The length of the character at text[at] when a terminal may be shown it
// as it is: well-formed, and no C0 control, DEL or C1 control (U+0080 to
// U+009F, written C2 80 to C2 9F). 0 otherwise.
size_t safe_length(const std::string& text, size_t at) {
  const size_t length = well_formed_length(text, at);
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  // Tab and line feed count as controls here too, so callers that permit them handle them before
  // asking.
  if (length == 1 && (lead < 0x20 || lead == 0x7f)) return 0;
  if (length == 2 && lead == 0xc2 && static_cast<unsigned char>(text[at + 1]) < 0xa0) return 0;
  return length;
}

bool is_safe_text(const std::string& text) {
  for (size_t at = 0, length; at < text.size(); at += length) {
    // Leaving on a length of 0 also guarantees that each round of the loop moves forward.
    if ((length = safe_length(text, at)) == 0) return false;
  }
  return true;
}

// Safe characters as they are, every other byte as \xNN.
std::string escaped_as_expected(const std::string& text) {
  std::string shown;
  for (size_t at = 0; at < text.size();) {
    size_t length = safe_length(text, at);
    if (length > 0) {
      shown.append(text, at, length);
      at += length;
      continue;
    }
    char escape[5];
    // One byte at a time, so the byte after it is judged afresh: C2 85, a C1 control, becomes
    // \xc2\x85, as 85 alone starts no character. The buffer holds a backslash, the x, two digits
    // and the closing zero.
    std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[at++]));
    shown += escape;
  }
  return shown;
}

// The last comparison alone would catch what the first two do; they come first because their
// messages name the kind of mistake.
std::string check_printable_text(const std::string& text) {
  const std::string shown = printable_text(text);
  if (!is_safe_text(shown)) return "printable_text let a byte through that is not safe to show";
  if (is_safe_text(text) && shown != text) {
    return "printable_text changed text that is safe to show";
  }
  return shown == escaped_as_expected(text) ? ""
                                            : "printable_text escaped other bytes than it should";
}

// One failure line, "vevo_daver_adu: ...", and nothing else.
bool one_failure_line(const std::string& said) {
  static const char kPrefix[] = "vevo_daver_adu: ";
  // The prefix is compared first, so back() is not called on an empty string. A first line feed in
  // the last position means there is just one.
  return said.compare(0, sizeof kPrefix - 1, kPrefix) == 0 && said.back() == '\n' &&
         said.find('\n') == said.size() - 1;
}

// A text that ends in a line feed gives one more, empty line: "a\n" gives "a" and "". An empty
// text gives a single empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start <= text.size();) {
    size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// ---- Base64 ----

const char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string canonical_base64(const std::string& bytes) {
  // libsodium's length includes the closing zero byte, so the string is cut back to the text
  // itself afterwards.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(&text[0], text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// libsodium's strict reading: the whole text, canonical, with padding.
// libsodium 1.0.18 takes bytes from 0x80 up for digits, so only the
// alphabet and "=" are handed to it.
bool strict_base64(const std::string& text, std::string& bytes) {
  if (text.find_first_not_of(std::string(kBase64Alphabet) + "=") != std::string::npos) return false;
  // Room for 3 bytes per 4 characters, and 3 more for a remainder, so that a lack of space is not
  // what makes the decoding fail.
  bytes.assign(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  // The first null means no characters are skipped. The second leaves libsodium no way to report
  // where it stopped, so it fails unless the whole text was read.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(&bytes[0]), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  bytes.resize(length);
  return true;
}

// decode_base64 reads what minisign reads: canonical base64 as libsodium
// does, and besides only text whose last character before the padding sets
// bits beyond the last byte (minisign takes those too).
std::string check_base64(const std::string& text) {
  std::string bytes, strict;
  const bool decoded = decode_base64(text, bytes);
  // First direction: whatever libsodium accepts must be decoded, and to the same bytes. The rest
  // goes the other way and asks whether text that was decoded deserved it.
  if (strict_base64(text, strict) && (!decoded || bytes != strict)) {
    return "decode_base64 misreads canonical base64";
  }
  if (!decoded) return "";
  const std::string canonical = canonical_base64(bytes);
  // Equal lengths are also what allows the positions found in text to be used in canonical below.
  if (canonical.size() != text.size()) return "decode_base64 read base64 of another length";
  if (text.empty()) return "";
  const size_t last = text.find_last_not_of('=');
  const size_t padding = text.size() - 1 - last;
  if (last == std::string::npos || padding > 2 ||
      text.compare(0, last, canonical, 0, last) != 0 ||
      text.compare(last + 1, padding, canonical, last + 1, padding) != 0) {
    return "decode_base64 read text that is no base64";
  }
  // One "=" leaves 2 unused bits in the last character, two leave 4. "QQ==" is the letter A;
  // "QR==" is accepted too, since 16 >> 4 and 17 >> 4 are both 1, while "Qg==" gives 32 >> 4 = 2
  // and stands for another byte.
  const size_t spare_bits = padding * 2;
  const char* alphabet_end = kBase64Alphabet + 64;
  const char* given = std::find(kBase64Alphabet, alphabet_end, text[last]);
  const char* wanted = std::find(kBase64Alphabet, alphabet_end, canonical[last]);
  if (given == alphabet_end || (given - kBase64Alphabet) >> spare_bits !=
                                   (wanted - kBase64Alphabet) >> spare_bits) {
    return "decode_base64 read a last character that gives other bytes";
  }
  return "";
}

// Every line is tried as base64, comments included, whether or not the text parses as a signature
// or key. The line is escaped in the message because it may hold any bytes.
std::string check_base64_lines(const std::string& text) {
  for (const std::string& line : lines_of(text)) {
    std::string fault = check_base64(line);
    if (!fault.empty()) return fault + ": " + printable_text(line);
  }
  return "";
}

// ---- Minisign signatures ----

uint64_t little_endian_number(const KeyNumber& key_number) {
  uint64_t value = 0;
  // Goes from the last byte to the first, so the first ends up lowest: 01 02 followed by zeros
  // gives 513.
  for (size_t i = key_number.size(); i > 0; --i) value = value << 8 | key_number[i - 1];
  return value;
}

// Uppercase hex digits without leading zeros, for the number little-endian.
std::string check_key_id(const KeyNumber& key_number) {
  const std::string id = key_id_text(key_number);
  const bool hex = id.find_first_not_of("0123456789ABCDEF") == std::string::npos;
  // The digits and the length are checked before strtoull, which by itself would skip spaces, take
  // a sign and cap a number that is too large. A lone "0" is allowed.
  if (id.empty() || id.size() > 16 || !hex || (id.size() > 1 && id[0] == '0') ||
      std::strtoull(id.c_str(), nullptr, 16) != little_endian_number(key_number)) {
    return "key_id_text gives \"" + printable_text(id) + "\" for key number " +
           std::to_string(little_endian_number(key_number));
  }
  return "";
}

std::string as_text(const unsigned char* bytes, size_t size) {
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

// Writes the fields back as four lines, each ended by a line feed. The second line's base64 covers
// algorithm, key number and signature in that order.
std::string rebuilt_signature(const MinisignSignature& signature) {
  const std::string line = signature.algorithm +
                           as_text(signature.key_number.data(), signature.key_number.size()) +
                           as_text(signature.signature.data(), signature.signature.size());
  return "untrusted comment: " + signature.untrusted_comment + "\n" + canonical_base64(line) +
         "\ntrusted comment: " + signature.trusted_comment + "\n" +
         canonical_base64(as_text(signature.global_signature.data(),
                                  signature.global_signature.size())) + "\n";
}

bool same_fields(const MinisignSignature& a, const MinisignSignature& b) {
  return a.untrusted_comment == b.untrusted_comment && a.algorithm == b.algorithm &&
         a.key_number == b.key_number && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

// A signature that parses is four lines whose fields, written again, read
// the same; written exactly as given when its base64 was canonical.
std::string check_signature_text(const std::string& text) {
  std::string fault = check_base64_lines(text);
  if (!fault.empty()) return fault;
  MinisignSignature signature;
  // Text that does not parse is no fault: most inputs are not signatures.
  if (!reads_as_minisign_signature(text, signature)) return "";
  if (signature.algorithm != "ED" && signature.algorithm != "Ed") {
    return "a signature parsed with algorithm " + printable_text(signature.algorithm);
  }
  // Such a comment would become two lines when written again and shift everything below it.
  if (signature.untrusted_comment.find('\n') != std::string::npos ||
      signature.trusted_comment.find('\n') != std::string::npos) {
    return "a signature's comment holds a line end";
  }
  const std::string rebuilt = rebuilt_signature(signature);
  MinisignSignature again;
  if (!reads_as_minisign_signature(rebuilt, again) || !same_fields(signature, again)) {
    return "a parsed signature, written again, reads otherwise";
  }
  const std::vector<std::string> lines = lines_of(text);
  std::string unused;
  // Five parts mean four lines that each end in a line feed, and that test must come before the
  // lines are indexed. Other texts may parse too, for example with set spare bits in the base64,
  // but they are written again differently, so they are not held to equal bytes.
  if (lines.size() == 5 && strict_base64(lines[1], unused) && strict_base64(lines[3], unused) &&
      rebuilt != text) {
    return "a parsed signature, written again, differs from the text it was read from";
  }
  return check_key_id(signature.key_number);
}

// ---- The seal ----

// The input of the seal mode: after the mode byte, the prefix's size and the
// attachment's start and length for a trailer that ends right behind the
// prefix, each 16 bits little-endian; then the bytes that follow the prefix.
constexpr size_t kSealInputHeaderSize = 7;
// Larger values are cut to this: a size field of 65535 still gives a prefix of 4095 bytes.
constexpr size_t kMostPrefixSize = 4095;

struct SealFile {
  std::string bytes;  // the prefix, then the input's bytes
  size_t prefix_size = 0;
  uint32_t attachment_start = 0;
  uint32_t attachment_length = 0;
};

uint32_t little_endian_16(const std::string& bytes, size_t at) {
  auto byte = [&](size_t i) -> uint32_t {
    // Missing bytes read as 0, so an input shorter than the header still gives a usable file.
    return at + i < bytes.size() ? static_cast<unsigned char>(bytes[at + i]) : 0;
  };
  return byte(0) | byte(1) << 8;
}

// Bytes that stand for a launcher image, an attachment and a trailer; the
// seeds (make_seeds.py) seal the same.
std::string prefix_bytes(size_t size) {
  std::string prefix(size, '\0');
  // The seeds' digests are taken over this pattern; with another one their seals would no longer
  // match the file built here.
  for (size_t i = 0; i < size; ++i) prefix[i] = static_cast<char>(i % 251);
  return prefix;
}

SealFile seal_file(const std::string& input) {
  SealFile file;
  file.prefix_size = std::min<size_t>(little_endian_16(input, 1), kMostPrefixSize);
  file.attachment_start = little_endian_16(input, 3);
  file.attachment_length = little_endian_16(input, 5);
  file.bytes = prefix_bytes(file.prefix_size);
  // The test keeps substr from being called with a start beyond the input's end, which would
  // throw.
  if (input.size() > kSealInputHeaderSize) file.bytes += input.substr(kSealInputHeaderSize);
  return file;
}

bool ends_with_footer(const std::string& file) {
  using namespace package_seal;
  // The size is tested first, as both back() and the subtraction below need a file at least as
  // long as the footer.
  if (file.size() < kFooterSize || file.back() != '\n') return false;
  const size_t footer = file.size() - kFooterSize;
  const size_t text_size = sizeof kFooterText - 1;
  if (file.compare(footer, text_size, kFooterText) != 0) return false;
  for (size_t i = 0; i < kFooterLengthDigits; ++i) {
    // The digits are checked but not their value: a footer with a wrong length still ends the
    // file, and the lookup must then report something other than an absent seal.
    if (!in_range(file[footer + text_size + i], '0', '9')) return false;
  }
  return true;
}

// Printable ASCII and TAB; the trusted comment may also hold UTF-8 that is
// safe to show. Every line ends in a line feed.
bool is_seal_text(const std::string& text) {
  static const char kTrustedPrefix[] = "trusted comment: ";
  if (text.empty() || text.back() != '\n') return false;
  // The final line feed is cut off first, or lines_of would add an empty line that is not in the
  // text.
  for (const std::string& line : lines_of(text.substr(0, text.size() - 1))) {
    const bool utf8_allowed = line.compare(0, sizeof kTrustedPrefix - 1, kTrustedPrefix) == 0;
    for (size_t at = 0, length; at < line.size(); at += length) {
      // safe_length rejects a tab as a control, so it is let through here.
      length = line[at] == '\t' ? 1 : safe_length(line, at);
      if (length == 0 || (length > 1 && !utf8_allowed)) return false;
    }
  }
  return true;
}

// A seal read from text that starts at start in the file.
std::string check_seal_read(const std::string& text, const PackageSeal& seal, int64_t start) {
  using namespace package_seal;
  if (text.size() < kFooterSize || text.size() > kMaxSealSize) {
    return "a seal of " + std::to_string(text.size()) + " bytes was read";
  }
  // Encoding must give back the identical bytes, so the reader cannot have accepted a variant
  // spelling or passed over part of the text.
  if (encode_seal(seal) != text) return "a seal read does not encode to the bytes it was read from";
  int64_t covered = 0;
  for (const SealedRegion& region : seal.regions) {
    // Checked within the loop because a negative size could otherwise cancel out against another
    // and leave the sum right.
    if (region.size < 0) return "a seal read gives a region a negative size";
    covered += region.size;
  }
  if (covered != start) return "a seal read covers other bytes than those before it";
  if (!is_seal_text(text)) return "a seal read holds bytes that are no seal text";
  // A seal without a signature is valid; one with a signature must satisfy all the checks for
  // signature texts.
  if (seal.signature_text.empty()) return "";
  MinisignSignature signature;
  if (!reads_as_minisign_signature(seal.signature_text, signature)) {
    return "a seal read holds a signature that does not parse";
  }
  return check_signature_text(seal.signature_text);
}

// Checks the claims of one lookup against the file itself. Absent and damaged seals are settled
// inside the switch; the two states that found one go on to the bounds check and then to the
// seal's content.
std::string check_lookup(const std::string& file, int64_t trailer_end, const SealLookup& lookup) {
  using namespace package_seal;
  const int64_t file_size = static_cast<int64_t>(file.size());
  const bool trailer_known = trailer_end != kTrailerEndUnknown;
  const std::string where = " (trailer end " + std::to_string(trailer_end) + ")";
  switch (lookup.state) {
    case SealState::kAbsent:
      // With a known trailer end, fewer bytes behind it than a footer needs mean that what looks
      // like a footer reaches into the trailer, and an absent seal is then the right answer.
      if (ends_with_footer(file) &&
          (!trailer_known || file_size - trailer_end >= static_cast<int64_t>(kFooterSize))) {
        return "a footer ends the file, yet no seal was found" + where;
      }
      if (trailer_known && file.compare(trailer_end, sizeof kSealHeader - 1, kSealHeader) == 0) {
        return "a seal's first line lies at the trailer end, yet no seal was found" + where;
      }
      return "";
    case SealState::kDamaged:
      // The damage is meant to be shown, so it must say something and contain nothing a terminal
      // should not get.
      return !lookup.damage.empty() && is_safe_text(lookup.damage)
                 ? "" : "a damaged seal's damage reads \"" + printable_text(lookup.damage) + "\"";
    case SealState::kFound:
      if (lookup.start + lookup.length != file_size ||
          (trailer_known && lookup.start != trailer_end)) {
        return "a seal was found elsewhere than from the trailer end to the file end" + where;
      }
      break;
    case SealState::kFollowedByBytes:
      // This state needs a known trailer end, since without one a seal is found by the footer at
      // the very end of the file, where nothing can follow it.
      if (!trailer_known || lookup.start != trailer_end || lookup.bytes_after <= 0 ||
          lookup.start + lookup.length + lookup.bytes_after != file_size) {
        return "a seal followed by bytes does not add up" + where;
      }
      break;
  }
  // Must come before the substr below, which would throw for a start outside the file.
  if (lookup.start < 0 || lookup.length < 0 || lookup.start + lookup.length > file_size) {
    return "a seal was found outside the file" + where;
  }
  return check_seal_read(file.substr(lookup.start, lookup.length), lookup.seal, lookup.start);
}

// A seal found with the trailer end unknown is found the same at its start.
std::string check_agreement(const SealLookup& unknown, int64_t trailer_end,
                            const SealLookup& lookup) {
  // A seal found by its footer at some other start does not belong to this trailer and counts as
  // not found. A seal followed by bytes also counts as not found on the other side, since the
  // footer search cannot see it there.
  const bool unknown_found = unknown.state == SealState::kFound && unknown.start == trailer_end;
  const bool found = lookup.state == SealState::kFound;
  if (unknown_found != found ||
      (found && encode_seal(unknown.seal) != encode_seal(lookup.seal))) {
    return "a seal found by its footer alone and one found at trailer end " +
           std::to_string(trailer_end) + " differ";
  }
  return "";
}

// Whether the seal's regions are the trailer's and the trailer's bytes
// still have the seal's digest: what a run must find before it goes ahead.
bool seal_lies_over_trailer(const std::string& file, const PackageTrailer& trailer,
                            const PackageSeal& seal) {
  const int64_t trailer_end = trailer.file_size - static_cast<int64_t>(trailer.slack);
  // Widened before adding: start and length are 32-bit values taken from the input, and their sum
  // could wrap.
  const int64_t attachment_end = int64_t{trailer.attachment_start} + trailer.attachment_length;
  const int64_t trailer_size = trailer_end - attachment_end;
  // The size is tested first because the digest below reads that many bytes; a trailer_size below
  // 0 means the attachment claims to end behind the trailer. The sizes of all three regions must
  // agree, in file order.
  if (trailer_size < 0 || trailer_size > static_cast<int64_t>(package_layout::kMaxTrailerSize) ||
      seal.regions[0].size != trailer.attachment_start ||
      seal.regions[1].size != trailer.attachment_length || seal.regions[2].size != trailer_size) {
    return false;
  }
  Digest digest;
  // No key is used, hence the null pointer and the last 0. Only the trailer's bytes are hashed;
  // the digests of the first two regions are not looked at here.
  blake2b(digest.data(), file.data() + attachment_end, nullptr, digest.size(),
          static_cast<size_t>(trailer_size), 0);
  return digest == seal.regions[2].digest;
}

// check_seal_before_run lets a run go ahead without a seal, or with a seal
// over the very trailer; otherwise it refuses in one line.
std::string check_run_verdict(int fd, const std::string& file, const PackageTrailer& trailer,
                              const SealLookup& lookup) {
  MessageSink sink;
  const bool runs = check_seal_before_run(fd, trailer, sink.file());
  const std::string said = sink.text();
  const int64_t trailer_end = trailer.file_size - static_cast<int64_t>(trailer.slack);
  const std::string where = " (trailer end " + std::to_string(trailer_end) + ")";
  // A damaged seal keeps this false, so the run must refuse. An absent one lets it go ahead, and a
  // found one depends on whether it fits the trailer.
  bool expected = lookup.state == SealState::kAbsent;
  if (lookup.state == SealState::kFound || lookup.state == SealState::kFollowedByBytes) {
    expected = seal_lies_over_trailer(file, trailer, lookup.seal);
  }
  if (runs != expected) {
    return std::string(runs ? "a run goes ahead" : "a run refuses") +
           " with a seal lookup in state " + std::to_string(static_cast<int>(lookup.state)) + where;
  }
  if (runs) return said.empty() ? "" : "a run that goes ahead said " + printable_text(said);
  // The line feed is cut off before the last test, since is_safe_text would reject it as a
  // control.
  if (said.compare(0, 4, "-E- ") != 0 || said.find('\n') != said.size() - 1 ||
      !is_safe_text(said.substr(0, said.size() - 1))) {
    return "a run that refuses said \"" + printable_text(said) + "\"" + where;
  }
  return "";
}

std::string check_seal_file(int fd, const std::string& path, const SealFile& input) {
  const std::string& file = input.bytes;
  const int64_t file_size = static_cast<int64_t>(file.size());
  // A trailer right behind the prefix, and the one the launcher reads, if any.
  std::vector<PackageTrailer> trailers(1);
  trailers[0].file_size = file_size;
  // Chosen so that the trailer end comes out at the prefix size: 100 bytes of prefix and 40 of
  // input give a file of 140, a slack of 40 and a trailer end of 100.
  trailers[0].slack = file.size() - input.prefix_size;
  trailers[0].attachment_start = input.attachment_start;
  trailers[0].attachment_length = input.attachment_length;
  PackageTrailer read;
  MessageSink quiet;
  // The second trailer is added only when the launcher's own reading succeeds. What it prints on
  // failure is not examined.
  if (read_package_trailer(fd, path, read, quiet.file()) == PackageReadResult::kRead) {
    trailers.push_back(read);
  }

  // This one search by the footer is compared with the search at each trailer end below. The first
  // fault is kept; later checks are skipped through fault.empty().
  const SealLookup unknown = find_seal(fd, file_size, kTrailerEndUnknown);
  std::string fault = check_lookup(file, kTrailerEndUnknown, unknown);
  for (const PackageTrailer& trailer : trailers) {
    const int64_t trailer_end = trailer.file_size - static_cast<int64_t>(trailer.slack);
    const SealLookup lookup = find_seal(fd, file_size, trailer_end);
    if (fault.empty()) fault = check_lookup(file, trailer_end, lookup);
    if (fault.empty()) fault = check_agreement(unknown, trailer_end, lookup);
    if (fault.empty()) fault = check_run_verdict(fd, file, trailer, lookup);
  }
  return fault;
}

std::string check_seal_input(const std::string& input) {
  const SealFile file = seal_file(input);
  const std::string path = scratch_dir() + "/sealed";
  int fd = -1;
  if (!write_bytes(path, file.bytes) || (fd = open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0) {
    return "cannot make the scratch files";
  }
  std::string fault = check_seal_file(fd, path, file);
  // The fuzzer runs many inputs in one process, so a descriptor left open here would add up.
  close(fd);
  return fault;
}

// ---- Keys ----

// The password the protected key seeds are made with (make_seeds.py).
constexpr char kSeedPassword[] = "fuzz password";
// scrypt limits an execution can afford (a few milliseconds), and
// minisign's own, beyond which a key is refused before scrypt runs.
constexpr uint64_t kAffordableScryptOps = 1 << 16;
constexpr uint64_t kAffordableScryptMemory = 16 << 20;
constexpr uint64_t kMinisignScryptOps = 33554432;
constexpr uint64_t kMinisignScryptMemory = uint64_t{1} << 30;
// Where the secret key file's fields lie, after decoding.
constexpr size_t kSecretKeyBytes = 158;
// The fields before this are three two-byte algorithm names and a 32-byte salt: 6 + 32 = 38. Each
// limit takes 8 bytes, which puts the key number at 54, and 8 + 64 + 32 bytes of key number, key
// and checksum reach 158.
constexpr size_t kOpsLimitAt = 38;
constexpr size_t kMemLimitAt = 46;
constexpr size_t kKeyNumberAt = 54;
constexpr size_t kPublicKeyBytes = 2 + kKeyNumberSize + kEd25519PublicKeySize;

// Reads eight bytes from at without a bounds check, so callers must have made sure they exist.
uint64_t little_endian_64(const std::string& bytes, size_t at) {
  uint64_t value = 0;
  for (size_t i = 8; i > 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i - 1]);
  return value;
}

// One limit beyond minisign's is enough, while affordable_limits needs both to be low. Keys that
// pass neither test are the costly ones: 2^20 operations with 1 MiB of memory, for instance.
bool beyond_minisign_limits(const std::string& key_bytes) {
  return little_endian_64(key_bytes, kOpsLimitAt) > kMinisignScryptOps ||
         little_endian_64(key_bytes, kMemLimitAt) > kMinisignScryptMemory;
}

bool affordable_limits(const std::string& key_bytes) {
  return little_endian_64(key_bytes, kOpsLimitAt) <= kAffordableScryptOps &&
         little_endian_64(key_bytes, kMemLimitAt) <= kAffordableScryptMemory;
}

// Whether any line of the text reads as a protected key that scrypt would
// spend more on than a fuzzer's execution can afford.
bool asks_costly_scrypt(const std::string& text) {
  for (std::string line : lines_of(text)) {
    // line is a copy, so that a carriage return can be dropped as the key loaders do.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string bytes;
    // 54 bytes are just enough to hold both limits. Keys beyond minisign's limits are not counted
    // as costly, because they must be refused before scrypt starts, and that refusal is worth
    // testing.
    if (decode_base64(line, bytes) && bytes.size() >= kKeyNumberAt &&
        bytes.compare(2, 2, "Sc") == 0 && !beyond_minisign_limits(bytes) &&
        !affordable_limits(bytes)) {
      return true;
    }
  }
  return false;
}

// The line under an untrusted comment, as the key loaders take it: up to
// the next line feed or the end, one carriage return dropped.
bool key_line(const std::string& text, std::string& line) {
  static const char kUntrustedPrefix[] = "untrusted comment: ";
  const size_t comment_end = text.find('\n');
  // A comment with no line end, or with nothing after it, has no key line. npos is ruled out
  // before 1 is added to it.
  if (text.compare(0, sizeof kUntrustedPrefix - 1, kUntrustedPrefix) != 0 ||
      comment_end == std::string::npos || comment_end + 1 == text.size()) {
    return false;
  }
  // When no further line feed follows, the length comes out far too large and substr clips it to
  // the rest of the text.
  line = text.substr(comment_end + 1, text.find('\n', comment_end + 1) - (comment_end + 1));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool expected_public_key(const std::string& base64_text, PublicKey& key) {
  std::string bytes;
  // The size must match exactly, so trailing bytes make the text invalid. key is left untouched
  // unless everything matches.
  if (!decode_base64(base64_text, bytes) || bytes.size() != kPublicKeyBytes ||
      bytes.compare(0, 2, "Ed") != 0) {
    return false;
  }
  std::memcpy(key.key_number.data(), &bytes[2], kKeyNumberSize);
  std::memcpy(key.key.data(), &bytes[2 + kKeyNumberSize], kEd25519PublicKeySize);
  return true;
}

std::string compare_public_keys(bool loaded, const PublicKey& key, bool expected,
                                const PublicKey& wanted) {
  if (loaded != expected) {
    return loaded ? "read a public key from text that holds none" : "refused a public key";
  }
  // wanted is looked at only when both sides found a key; otherwise it may hold nothing useful.
  if (loaded && (key.key_number != wanted.key_number || key.key != wanted.key)) {
    return "read another public key than the text holds";
  }
  return "";
}

std::string check_public_keys(const std::string& path, const std::string& text) {
  PublicKey key, wanted;
  {
    MessageSink sink;
    const bool loaded = parse_public_key(text, key, sink.file());
    const std::string said = sink.text();
    // The refusal shows the text as given: it is the caller's own, no package's.
    const bool refusal_said = said.compare(0, 16, "vevo_daver_adu: ") == 0 && said.back() == '\n';
    // 16 is the length of the prefix. The refusal may run over several lines when the text does,
    // so one_failure_line would ask too much here.
    if (loaded ? !said.empty() : !refusal_said) {
      return "reading a public key text said \"" + printable_text(said) + "\"";
    }
    // expected_public_key fills wanted while the arguments are evaluated. That works in any order,
    // because wanted is passed on by reference and read only inside the call.
    std::string fault = compare_public_keys(loaded, key, expected_public_key(text, wanted), wanted);
    if (!fault.empty()) return "from text: " + fault;
  }
  MessageSink sink;
  const bool loaded = load_public_key_file(path, key, sink.file());
  const std::string said = sink.text();
  if (loaded ? !said.empty() : !one_failure_line(said)) {
    return "reading a public key file said \"" + printable_text(said) + "\"";
  }
  std::string line;
  // The caller has written text to path, so the expectation can be taken from memory.
  const bool expected = key_line(text, line) && expected_public_key(line, wanted);
  std::string fault = compare_public_keys(loaded, key, expected, wanted);
  return fault.empty() ? "" : "from a file: " + fault;
}

// A key that loaded signs what its public half checks.
std::string check_key_signs(const SecretKey& key) {
  // Any fixed digest would do; the same one is used for signing and for checking.
  Digest prehash{};
  prehash[0] = 1;
  const std::string text = sign_prehash(key, prehash, "fuzz");
  MinisignSignature signature;
  if (!reads_as_minisign_signature(text, signature)) {
    return "the signature of a loaded key does not parse";
  }
  if (check_signature(signature, public_key_of(key), prehash) != SignatureCheck::kGood) {
    return "the signature of a loaded key does not hold";
  }
  return check_signature_text(text);
}

// The file at path must already hold text. Loading may fail for a well-shaped key as well, for
// instance when the password is wrong; what is checked then is how it was refused.
std::string check_secret_key(const std::string& path, const std::string& text) {
  // Such keys are skipped entirely, as one scrypt run could outlast the time allowed for an input.
  if (asks_costly_scrypt(text)) return "";
  std::string line, bytes;
  // The size is tested before any field is compared, so a short key cannot make compare throw.
  // Whatever reads bytes further down first makes sure that shaped holds.
  const bool shaped = key_line(text, line) && decode_base64(line, bytes) &&
                      bytes.size() == kSecretKeyBytes && bytes.compare(0, 2, "Ed") == 0 &&
                      bytes.compare(4, 2, "B2") == 0;
  const bool protected_key = shaped && bytes.compare(2, 2, "Sc") == 0;
  const bool refused_limits = protected_key && beyond_minisign_limits(bytes);
  int asked = 0;
  // Counts its calls, so that a password asked for needlessly or twice is noticed.
  PasswordSource password = [&asked](std::string& given, FILE*) {
    ++asked;
    given = kSeedPassword;
    return true;
  };
  MessageSink sink;
  SecretKey key;
  const bool loaded = load_secret_key(path, password, key, sink.file());
  const std::string said = sink.text();
  if (loaded && !shaped) return "loaded a secret key from a file that holds none";
  // Two zero bytes in place of "Sc" mark a key stored without a password.
  if (loaded && !protected_key && bytes.compare(2, 2, std::string(2, '\0')) != 0) {
    return "loaded a secret key protected in a way minisign does not write";
  }
  // A protected key within the limits asks once. Any other file must be settled without asking, so
  // nobody types a password for a key that will be refused.
  if (asked != (protected_key && !refused_limits ? 1 : 0)) {
    return "asked for a password " + std::to_string(asked) + " times";
  }
  if (refused_limits &&
      (loaded || said.find("asks for scrypt limits beyond minisign's own") == std::string::npos)) {
    return "a secret key with scrypt limits beyond minisign's was not refused for them";
  }
  if (!loaded) {
    if (one_failure_line(said)) return "";
    return "a refused secret key said \"" + printable_text(said) + "\"";
  }
  if (!said.empty()) return "a secret key that loaded said \"" + printable_text(said) + "\"";
  const std::string loaded_fields = as_text(key.key_number.data(), kKeyNumberSize) +
                                    as_text(key.secret.data(), kEd25519SecretKeySize);
  // An unprotected key stands in the file as it is, so its 72 bytes can be compared. In a
  // protected one they are encrypted, and just the signing check below tells whether they came out
  // right.
  if (!protected_key && bytes.compare(kKeyNumberAt, loaded_fields.size(), loaded_fields) != 0) {
    return "loaded another secret key than the file holds";
  }
  return check_key_signs(key);
}

std::string check_key_texts(const std::string& text) {
  const std::string path = scratch_dir() + "/key";
  if (!write_bytes(path, text)) return "cannot make the scratch files";
  std::string fault = check_base64_lines(text);
  if (fault.empty()) fault = check_public_keys(path, text);
  if (fault.empty()) fault = check_secret_key(path, text);
  return fault;
}

}  // namespace

std::string fuzz_package_reader_input(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string package = scratch_dir() + "/package";
  const std::string staging_dir = scratch_dir() + "/staging";
  // mkdir below fails on an existing directory, so one left by an input that ended early has to go
  // first.
  remove_tree(staging_dir);
  if (!write_bytes(package, bytes) || mkdir(staging_dir.c_str(), 0700) != 0) {
    return "cannot make the scratch files";
  }
  LauncherRead read = read_as_launcher(package, staging_dir);
  std::string fault = check_read(expected_read(bytes), read, staging_dir);
  // Removed only now, because check_read looks at the files in it.
  remove_tree(staging_dir);
  return fault;
}

std::string fuzz_archive_extractor_input(const uint8_t* data, size_t size) {
  const std::string run = scratch_dir() + "/run";
  const std::string archive = run + "/archive.zip";
  const std::string skip = "sandbox/extract-dir";
  const std::string extraction_dir = run + "/" + skip;
  remove_tree(run);
  if (!make_extractor_scratch(run, std::string(reinterpret_cast<const char*>(data), size))) {
    return "cannot make the scratch files";
  }
  const std::vector<EntryName> names = list_entry_names(archive);
  TreeState before;
  // Taken once the scratch files are complete and before either extraction, so any later
  // difference is the extractor's doing. Reading the archive for its names changes nothing that is
  // recorded.
  record_tree(run, "", skip, before);
  const std::map<std::string, PathState> targets = escape_targets(names, extraction_dir);

  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // Lies beside run and not in it, so the plain extraction does not disturb the record of run.
  const std::string plain = scratch_dir() + "/plain";
  remove_tree(plain);
  if (mkdir(plain.c_str(), 0700) != 0 || mkdir((plain + "/out").c_str(), 0700) != 0 ||
      !write_bytes(plain + "/archive.zip", bytes)) {
    return "cannot make the scratch files";
  }
  ExtractionRun plain_run =
      extract_capturing_stdout(ArchiveSource{plain + "/archive.zip"}, plain + "/out", plain_way());

  const std::string caller_dir = working_directory();
  ArchiveSource source{archive};
  // For odd lengths the archive is given as an open descriptor with an offset and size inside the
  // package; otherwise it is found by its path. The plain way above reads it by path in both
  // cases.
  if (bytes_before_the_archive(bytes) != 0) {
    source.fd = open((run + "/package").c_str(), O_RDONLY | O_CLOEXEC);
    source.offset = bytes_before_the_archive(bytes);
    source.size = bytes.size();
  }
  ExtractionRun fuzzed_run = extract_capturing_stdout(source, extraction_dir, fuzzed_way(bytes));
  // The descriptor was opened in this function and is closed here, after the extraction has
  // finished with it.
  if (source.fd != -1) close(source.fd);
  // Compared because the fuzzer carries on in the same process, where a changed directory would
  // affect the inputs that follow.
  bool stayed = working_directory() == caller_dir;

  std::string fault;
  TreeState after;
  record_tree(run, "", skip, after);
  std::string changed = first_difference(before, after);
  if (!stayed) fault = "changed the working directory";
  // Faults outside the extraction directory come first, then what lies inside it, then differences
  // between the two ways, so the gravest one is reported.
  if (fault.empty() && !changed.empty()) fault = "changed outside the extraction directory: " + changed;
  for (const auto& [target, state] : targets) {
    if (fault.empty() && !unchanged_target(state, path_state(target))) {
      fault = "wrote outside: " + target;
    }
  }
  if (fault.empty()) fault = check_extracted(extraction_dir, allowed_paths(names));
  if (fault.empty()) fault = compare_ways(plain_run, fuzzed_run, plain + "/out", extraction_dir);
  // The trees are cleared after a fault too, as the caller decides what happens next.
  remove_tree(run);
  remove_tree(plain);
  return fault;
}

std::string fuzz_package_texts_input(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return "";
  const std::string text = input.substr(1);
  std::string fault;
  // The remainder is taken of an unsigned value and so is never negative: the characters "0", "1"
  // and "2" pick the seal, a signature and a key.
  switch (static_cast<unsigned char>(input[0]) % 3) {
    // The seal check gets the whole input because its header offsets count from the mode byte; the
    // others get the text behind it.
    case 0: fault = check_seal_input(input); break;
    case 1: fault = check_signature_text(text); break;
    default: fault = check_key_texts(text); break;
  }
  // Whatever the mode, the same bytes also go through the escaping, once the mode's own check has
  // found nothing.
  return fault.empty() ? check_printable_text(text) : fault;
}
