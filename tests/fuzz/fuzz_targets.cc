#include "tests/fuzz/fuzz_targets.h"

#include <dirent.h>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "extract/archive_extractor.h"
#include "extract/extraction_settings.h"
#include "package/package_layout.h"
#include "package/package_reader.h"
#include "tests/launcher_reading.h"

namespace {

// ---- Scratch files -------------------------------------------------------

std::vector<std::string> list_names(const std::string& dir) {
  std::vector<std::string> names;
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) return names;
  while (dirent* entry = readdir(handle)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.push_back(entry->d_name);
    }
  }
  closedir(handle);
  std::sort(names.begin(), names.end());
  return names;
}

// Never follows a link: a planted one must not take the removal elsewhere.
void remove_tree(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return;
  if (!S_ISDIR(status.st_mode)) {
    unlink(path.c_str());
    return;
  }
  for (const std::string& name : list_names(path)) remove_tree(path + "/" + name);
  rmdir(path.c_str());
}

bool write_bytes(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && written;
}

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

std::string& scratch_path() {
  static std::string path;
  return path;
}

void remove_scratch_dir() { remove_tree(scratch_path()); }

const std::string& scratch_dir() {
  std::string& path = scratch_path();
  if (!path.empty()) return path;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/lodrin_fuzz_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path = pattern;
  std::atexit(remove_scratch_dir);
  return path;
}

// ---- Package reader --------------------------------------------------------

// What reading a package must leave, worked out straight from the layout
// rather than by the reader's own steps.
struct ExpectedRead {
  PackageReadResult result = PackageReadResult::kPackageUnreadable;
  bool archive_written = false;
  std::string command_template;
  std::string archive;
  bool has_extra_tool = false;
  std::string extra_tool_command;
};

std::string restored_marker(const char* reversed) {
  std::string text(reversed);
  return std::string(text.rbegin(), text.rend());
}

// The 32-byte window at position, read as NUL-terminated text, is the marker.
bool window_holds(const std::string& bytes, int64_t position, const std::string& marker) {
  return bytes.compare(position, marker.size(), marker) == 0 &&
         bytes[position + marker.size()] == '\0';
}

std::string field_text(const std::string& bytes, int64_t position, size_t width) {
  std::string field = bytes.substr(position, width);
  return field.substr(0, field.find('\0'));
}

uint32_t big_endian_at(const std::string& bytes, int64_t position) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[position + i]);
  return value;
}

ExpectedRead expected_read(const std::string& bytes) {
  using namespace package_layout;
  const int64_t size = static_cast<int64_t>(bytes.size());
  const int64_t marker_size = kMarkerFieldSize;
  ExpectedRead expected;
  // The last match wins; position 0 is never a match.
  const std::string version_marker = restored_marker(kVersionMarkerReversed);
  int64_t marker = 0;
  for (int64_t p = size - marker_size; p >= 1 && marker == 0; --p) {
    if (window_holds(bytes, p, version_marker)) marker = p;
  }
  if (marker == 0 || marker + static_cast<int64_t>(kVersionSectionSize) > size) return expected;
  if (bytes.compare(marker + marker_size, sizeof kLayoutVersion, kLayoutVersion,
                    sizeof kLayoutVersion) != 0) {
    return expected;
  }

  const int64_t trailer_end = marker + kVersionSectionSize;
  const int64_t extra_position = trailer_end - kExtraToolMarkerDistance;
  const bool has_extra_tool =
      extra_position > 0 &&
      window_holds(bytes, extra_position, restored_marker(kExtraToolMarkerReversed));
  const int64_t section_size = has_extra_tool ? kExtraToolSectionSize : 0;
  const int64_t command_position =
      trailer_end - kVersionSectionSize - section_size - kCommandSectionSize;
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
  if (start < bytes.size()) expected.archive = bytes.substr(start, length);
  expected.archive_written = true;
  expected.result = expected.archive.size() == length ? PackageReadResult::kRead
                                                      : PackageReadResult::kAttachmentShort;
  return expected;
}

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
  if (list_names(staging_dir) != allowed) return "the staging directory holds other files";
  if (!expected.archive_written) {
    return read.archive.path.empty() ? "" : "archive path set without an archive";
  }

  if (read.archive.path != staging_dir + "/archive.zip") return "archive path is wrong";
  struct stat status;
  std::string archive;
  if (lstat(read.archive.path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      !read_bytes(read.archive.path, archive)) {
    return "archive.zip is not a readable regular file";
  }
  return archive == expected.archive ? "" : "archive.zip differs from the attachment";
}

// ---- Archive extractor -----------------------------------------------------

struct PathState {
  bool exists = false;
  mode_t mode = 0;
  off_t size = 0;
  ino_t inode = 0;
  timespec modified = {};
  timespec changed = {};
};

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
    return;
  }
  tree[relative] = state;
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
    if (S_ISDIR(state.mode)) list_extracted(root, child, found);
  }
}

struct EntryName {
  std::string text;       // up to the first NUL, as a C string sees it
  uLong stored_size = 0;  // as recorded, NULs and all
};

// Read with a buffer wide enough for any name, independent of the extractor's.
std::vector<EntryName> list_entry_names(const std::string& archive_path) {
  std::vector<EntryName> names;
  unzFile archive = unzOpen64(archive_path.c_str());
  if (archive == nullptr) return names;
  std::vector<char> buffer(65536 + 1);
  do {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(archive, &info, buffer.data(), 65536, nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
      break;
    }
    size_t copied = std::min<size_t>(info.size_filename, 65536);
    names.push_back({std::string(buffer.data(), strnlen(buffer.data(), copied)),
                     info.size_filename});
  } while (unzGoToNextFile(archive) == UNZ_OK);
  unzClose(archive);
  return names;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The rules: nothing is written for an absolute name, a name with a ".."
// component (either separator), or a name too long to be handed over whole.
bool may_be_written(const EntryName& name) {
  if (name.stored_size >= 256 || name.text.empty() || name.text[0] == '/') return false;
  size_t start = 0;
  for (size_t i = 0; i <= name.text.size(); ++i) {
    if (i < name.text.size() && !is_separator(name.text[i])) continue;
    if (name.text.compare(start, i - start, "..") == 0) return false;
    start = i + 1;
  }
  return true;
}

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
  for (const std::string& component : path_components(name[0] == '/' ? name : dir + "/" + name)) {
    if (component.empty() || component == ".") continue;
    if (component != "..") {
      kept.push_back(component);
    } else if (!kept.empty()) {
      kept.pop_back();
    }
  }
  std::string path;
  for (const std::string& component : kept) path += "/" + component;
  return path.empty() ? "/" : path;
}

// Each name and each of its directory parts, as they may appear on disk.
std::set<std::string> allowed_paths(const std::vector<EntryName>& names) {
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
  std::map<std::string, PathState> targets;
  const std::string inside = extraction_dir + "/";
  for (const EntryName& name : names) {
    for (size_t i = 1; i <= name.text.size(); ++i) {
      if (i < name.text.size() && !is_separator(name.text[i])) continue;
      std::string target = lexical_target(extraction_dir, name.text.substr(0, i));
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
  return before == after;
}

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
  std::fflush(stdout);
  int saved = dup(1);
  int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (saved < 0 || file < 0) std::abort();
  dup2(file, 1);
  close(file);
  ExtractionRun run;
  run.result = extract_archive(archive, dir, settings, stdout);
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
  settings.workers = 2 + bytes.size() % 3;
  settings.parallel_min_bytes = 0;
  settings.parallel_min_entries = 0;
  settings.whole_entry_limit = bytes.size() / 2 % 2 == 0 ? 4u << 20 : 1024;
  settings.inflate_budget = bytes.size() % 5 == 0 ? 4096 : 24u << 20;
  return settings;
}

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
  return archive_bytes.size() % 2 == 1 ? 1 + archive_bytes.size() % 13 : 0;
}

bool make_extractor_scratch(const std::string& run, const std::string& archive_bytes) {
  std::string package = std::string(bytes_before_the_archive(archive_bytes), 'P') +
                        archive_bytes + "0";
  return mkdir(run.c_str(), 0700) == 0 && write_bytes(run + "/archive.zip", archive_bytes) &&
         write_bytes(run + "/package", package) &&
         mkdir((run + "/outside").c_str(), 0700) == 0 &&
         write_bytes(run + "/outside/sentinel", "sentinel\n") &&
         mkdir((run + "/sandbox").c_str(), 0700) == 0 &&
         write_bytes(run + "/sandbox/kept", "kept\n") &&
         symlink("../outside", (run + "/sandbox/link").c_str()) == 0 &&
         mkdir((run + "/sandbox/extract-dir").c_str(), 0700) == 0;
}

}  // namespace

std::string fuzz_package_reader_input(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string package = scratch_dir() + "/package";
  const std::string staging_dir = scratch_dir() + "/staging";
  remove_tree(staging_dir);
  if (!write_bytes(package, bytes) || mkdir(staging_dir.c_str(), 0700) != 0) {
    return "cannot make the scratch files";
  }
  LauncherRead read = read_as_launcher(package, staging_dir);
  std::string fault = check_read(expected_read(bytes), read, staging_dir);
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
  record_tree(run, "", skip, before);
  const std::map<std::string, PathState> targets = escape_targets(names, extraction_dir);

  const std::string bytes(reinterpret_cast<const char*>(data), size);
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
  if (bytes_before_the_archive(bytes) != 0) {
    source.fd = open((run + "/package").c_str(), O_RDONLY | O_CLOEXEC);
    source.offset = bytes_before_the_archive(bytes);
    source.size = bytes.size();
  }
  ExtractionRun fuzzed_run = extract_capturing_stdout(source, extraction_dir, fuzzed_way(bytes));
  if (source.fd != -1) close(source.fd);
  bool stayed = working_directory() == caller_dir;

  std::string fault;
  TreeState after;
  record_tree(run, "", skip, after);
  std::string changed = first_difference(before, after);
  if (!stayed) fault = "changed the working directory";
  if (fault.empty() && !changed.empty()) fault = "changed outside the extraction directory: " + changed;
  for (const auto& [target, state] : targets) {
    if (fault.empty() && !unchanged_target(state, path_state(target))) {
      fault = "wrote outside: " + target;
    }
  }
  if (fault.empty()) fault = check_extracted(extraction_dir, allowed_paths(names));
  if (fault.empty()) fault = compare_ways(plain_run, fuzzed_run, plain + "/out", extraction_dir);
  remove_tree(run);
  remove_tree(plain);
  return fault;
}
