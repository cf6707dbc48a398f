#include "tools/directory_zipper.h"

#include <dirent.h>
#include <sys/stat.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "extract/entry_names.h"
#include "extract/piece_index.h"
#include "tools/generator_messages.h"
#include "tools/pieced_deflate.h"

namespace {

struct TreeEntry {
  std::string name;    // relative to the root; directories end in "/"
  std::string source;  // the file read for it: its own path, or a link's target
  std::string link_target;  // as the link holds it; empty when no link
  struct stat info;    // of the file itself, or of a link's target
};

// The walk down the tree: the root's resolved path, against which links are
// checked, and the directories from the root down to the one being read,
// against which directory links are checked for cycles.
struct TreeWalk {
  std::string root;
  std::string resolved_root;
  std::vector<std::pair<dev_t, ino_t>> open_directories;
};

constexpr unsigned long kMadeByUnix = (3u << 8) | 20u;  // host Unix, ZIP 2.0
constexpr unsigned long kDosDirectoryAttribute = 0x10;
// No Zip64 records are written, so every size must stay below 4 GiB, the
// compressed one included (deflate can grow incompressible data a little).
constexpr uLong kZip32Limit = 0xffffffffUL;

bool check_entry_kind(const std::string& path, const struct stat& info, FILE* messages) {
  if (S_ISDIR(info.st_mode)) return true;
  if (!S_ISREG(info.st_mode)) {
    return report_failure(
        messages, "not a regular file or directory (special files are not packed): " + path);
  }
  if (compressBound(static_cast<uLong>(info.st_size)) >= kZip32Limit) {
    return report_failure(messages, "file of 4 GiB or more cannot be packed: " + path);
  }
  return true;
}

bool lies_within(const std::string& resolved, const std::string& resolved_root) {
  if (resolved_root == "/" || resolved == resolved_root) return true;
  return resolved.compare(0, resolved_root.size() + 1, resolved_root + "/") == 0;
}

// The launcher writes every entry as a regular file, so a link is packed as
// what it leads to, which must lie inside the attached directory.
bool follow_link(const TreeWalk& walk, const std::string& path, TreeEntry& entry,
                 FILE* messages) {
  char target[PATH_MAX] = {};
  if (readlink(path.c_str(), target, sizeof target - 1) < 0) {
    return report_failure(messages, system_error("cannot read the link", path));
  }
  entry.link_target = target;
  std::string link = "link " + path + " -> " + target;
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) {
    return report_failure(messages, errno == ENOENT
                                        ? link + " dangles: nothing is there"
                                        : link + " cannot be followed: " + std::strerror(errno));
  }
  if (!lies_within(resolved, walk.resolved_root)) {
    return report_failure(messages, link + " leads outside the attached directory");
  }
  if (stat(resolved, &entry.info) != 0) {
    return report_failure(messages, system_error("cannot examine", resolved));
  }
  entry.source = resolved;
  return true;
}

bool examine_entry(const TreeWalk& walk, TreeEntry& entry, FILE* messages) {
  entry.source = walk.root + "/" + entry.name;
  if (lstat(entry.source.c_str(), &entry.info) != 0) {
    return report_failure(messages, system_error("cannot examine", entry.source));
  }
  if (S_ISLNK(entry.info.st_mode) && !follow_link(walk, entry.source, entry, messages)) {
    return false;
  }
  return check_entry_kind(walk.root + "/" + entry.name, entry.info, messages);
}

// The launcher would pass such a name over, or write it elsewhere than
// its maker meant.
bool check_entry_name(const TreeWalk& walk, const std::string& archive_name,
                      FILE* messages) {
  std::string path = walk.root + "/" + archive_name;
  if (is_entry_name_too_long(archive_name.size())) {
    return report_failure(
        messages,
        "name of 256 bytes or more in the archive, too long for the launcher to write: " + path);
  }
  if (is_unsafe_entry_name(archive_name.c_str())) {
    return report_failure(messages,
                          "name whose \"\\\" separators make a \"..\" component, which the "
                          "launcher passes over: " + path);
  }
  return true;
}

bool is_open_directory(const TreeWalk& walk, const struct stat& info) {
  for (const auto& [device, inode] : walk.open_directories) {
    if (device == info.st_dev && inode == info.st_ino) return true;
  }
  return false;
}

bool read_directory_names(const std::string& dir_path, std::vector<std::string>& names,
                          FILE* messages) {
  DIR* dir = opendir(dir_path.c_str());
  if (dir == nullptr) {
    return report_failure(messages, system_error("cannot read directory", dir_path));
  }
  while (struct dirent* item = readdir(dir)) {
    std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  // Sorted, so that of several faults the same one is reported every time.
  std::sort(names.begin(), names.end());
  return true;
}

bool collect_tree(TreeWalk& walk, const std::string& relative, std::vector<TreeEntry>& entries,
                  FILE* messages);

// A directory reached again below itself, through a link, would be walked
// without end.
bool collect_directory(TreeWalk& walk, TreeEntry& entry, std::vector<TreeEntry>& entries,
                       FILE* messages) {
  if (is_open_directory(walk, entry.info)) {
    return report_failure(messages, "link " + walk.root + "/" + entry.name + " -> " +
                                        entry.link_target +
                                        " leads back to a directory that holds it (a cycle)");
  }
  std::string child = entry.name;
  entry.name += "/";
  entries.push_back(entry);
  walk.open_directories.emplace_back(entry.info.st_dev, entry.info.st_ino);
  bool collected = collect_tree(walk, child, entries, messages);
  walk.open_directories.pop_back();
  return collected;
}

bool collect_tree(TreeWalk& walk, const std::string& relative, std::vector<TreeEntry>& entries,
                  FILE* messages) {
  std::vector<std::string> names;
  std::string dir_path = relative.empty() ? walk.root : walk.root + "/" + relative;
  if (!read_directory_names(dir_path, names, messages)) return false;
  for (const auto& name : names) {
    TreeEntry entry;
    entry.name = relative.empty() ? name : relative + "/" + name;
    if (!examine_entry(walk, entry, messages)) return false;
    bool is_dir = S_ISDIR(entry.info.st_mode);
    if (!check_entry_name(walk, is_dir ? entry.name + "/" : entry.name, messages)) return false;
    if (!is_dir) {
      entries.push_back(entry);
    } else if (!collect_directory(walk, entry, entries, messages)) {
      return false;
    }
  }
  return true;
}

bool start_walk(const std::string& root, TreeWalk& walk, FILE* messages) {
  char resolved[PATH_MAX];
  struct stat info;
  if (realpath(root.c_str(), resolved) == nullptr || stat(resolved, &info) != 0) {
    return report_failure(messages, system_error("cannot read directory", root));
  }
  walk.root = root;
  walk.resolved_root = resolved;
  walk.open_directories.emplace_back(info.st_dev, info.st_ino);
  return true;
}

// ZIP times are broken-down times from 1980 on; earlier ones are clamped
// rather than wrapped.
tm_zip zip_time(time_t seconds, const ZipSettings& settings) {
  struct tm broken = {};
  if (settings.has_source_date_epoch) {
    time_t clamped = std::min(seconds, settings.source_date_epoch);
    gmtime_r(&clamped, &broken);
  } else {
    localtime_r(&seconds, &broken);
  }
  if (broken.tm_year < 80) broken = tm{0, 0, 0, 1, 0, 80, 0, 0, 0, 0, nullptr};
  tm_zip time = {};
  time.tm_sec = static_cast<uInt>(broken.tm_sec);
  time.tm_min = static_cast<uInt>(broken.tm_min);
  time.tm_hour = static_cast<uInt>(broken.tm_hour);
  time.tm_mday = static_cast<uInt>(broken.tm_mday);
  time.tm_mon = static_cast<uInt>(broken.tm_mon);
  time.tm_year = static_cast<uInt>(broken.tm_year + 1900);
  return time;
}

// Mode and time only: no owner, group or other extra field is stored.
zip_fileinfo entry_info(const struct stat& info, const ZipSettings& settings) {
  zip_fileinfo result = {};
  result.tmz_date = zip_time(info.st_mtime, settings);
  // The Unix mode, file type included, lives in the high half.
  result.external_fa = static_cast<unsigned long>(info.st_mode & 0xffff) << 16;
  if (S_ISDIR(info.st_mode)) result.external_fa |= kDosDirectoryAttribute;
  return result;
}

// One zipping: the archive, and how far it has got.
struct ZipRun {
  zipFile zip;
  std::string zip_path;
  const ZipSettings& settings;
  size_t files = 0;
  uint64_t file_bytes = 0;
  size_t files_done = 0;
  uint64_t bytes_read = 0;
};

std::string gib(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1u << 30));
  return text;
}

// False, after a message saying how far it got, once the archive on disk,
// with the bytes held for it, has grown beyond the bound.
bool within_bound(const ZipRun& run, FILE* messages, uint64_t held = 0) {
  struct stat info;
  if (stat(run.zip_path.c_str(), &info) != 0 ||
      static_cast<uint64_t>(info.st_size) + held <= run.settings.most_bytes) {
    return true;
  }
  return report_failure(
      messages,
      "the archive grew beyond " + std::to_string(run.settings.most_bytes) +
          " bytes, the most a package can hold (its attachment length is 32-bit), with " +
          std::to_string(run.files_done) + " of " + std::to_string(run.files) + " files and " +
          std::to_string(run.bytes_read) + " of " + std::to_string(run.file_bytes) +
          " bytes (" + gib(run.file_bytes) +
          ") read: split the payload over several packages, or compress it first");
}

// Reads the file at path in 64 KB blocks, handing each to take, which
// returns false to stop. False when the file cannot be opened or read
// (after a message saying so) or take stopped.
template <typename Take>
bool read_in_blocks(const std::string& path, Take take, FILE* messages) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    return report_failure(messages, system_error("cannot open", path));
  }
  std::vector<char> buffer(1 << 16);
  size_t n;
  bool taken = true;
  while (taken && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    taken = take(buffer.data(), n);
  }
  bool read_failed = std::ferror(in) != 0;
  std::fclose(in);
  if (read_failed) report_failure(messages, system_error("cannot read", path));
  return taken && !read_failed;
}

// The bound is looked at every this many bytes of a file.
constexpr uint64_t kBoundCheckBytes = 16u << 20;

bool copy_file_into_entry(ZipRun& run, const std::string& path, FILE* messages) {
  bool written = true;
  bool within = true;
  uint64_t unchecked = 0;
  bool read = read_in_blocks(path, [&](const char* data, size_t size) {
    written = zipWriteInFileInZip(run.zip, data, static_cast<unsigned>(size)) == ZIP_OK;
    run.bytes_read += size;
    unchecked += size;
    if (written && unchecked >= kBoundCheckBytes) {
      unchecked = 0;
      within = within_bound(run, messages);
    }
    return written && within;
  }, messages);
  if (!written) report_failure(messages, "cannot write the archive entry for " + path);
  return read;
}

// Files of two pieces or more are compressed in pieces, with an index that
// lets the launcher inflate them on several threads; smaller ones gain
// nothing. Only files too large for an index stream as they are.
bool is_pieced(const TreeEntry& entry) {
  return S_ISREG(entry.info.st_mode) &&
         static_cast<uint64_t>(entry.info.st_size) >= kLeastPiecedSize &&
         static_cast<uint64_t>(entry.info.st_size) <= kMostPieces * kPieceSize;
}

// Compresses the file piece by piece as it is read; the compressed stream
// waits in memory for the entry, whose index goes ahead of it. The bound is
// looked at as for a file copied in, with the bytes held counted as written.
bool deflate_file_in_pieces(ZipRun& run, const TreeEntry& entry, PiecedData& pieced,
                            FILE* messages) {
  PiecedDeflate deflate(kPieceSize);
  bool compressed = true;
  bool within = true;
  uint64_t unchecked = 0;
  bool read = read_in_blocks(entry.source, [&](const char* data, size_t size) {
    compressed = deflate.add(data, size);
    run.bytes_read += size;
    unchecked += size;
    if (compressed && unchecked >= kBoundCheckBytes) {
      unchecked = 0;
      within = within_bound(run, messages, deflate.compressed_size());
    }
    return compressed && within;
  }, messages);
  if (!read && compressed) return false;  // the read or the bound has been reported
  if (!compressed || !deflate.finish(pieced)) {
    return report_failure(messages, "cannot compress " + entry.source);
  }
  return true;
}

bool add_pieced_entry(ZipRun& run, const TreeEntry& entry, FILE* messages) {
  zipFile zip = run.zip;
  PiecedData pieced;
  if (!deflate_file_in_pieces(run, entry, pieced, messages)) return false;
  zip_fileinfo info = entry_info(entry.info, run.settings);
  int opened = zipOpenNewFileInZip4_64(
      zip, entry.name.c_str(), &info, nullptr, 0, pieced.index.data(),
      static_cast<uInt>(pieced.index.size()), nullptr, Z_DEFLATED, Z_BEST_COMPRESSION, 1,
      -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix, 0, 0);
  if (opened != ZIP_OK) {
    return report_failure(messages, "cannot start the archive entry " + entry.name);
  }
  bool written = true;
  for (size_t at = 0; written && at < pieced.compressed.size(); at += kPieceSize) {
    size_t size = std::min<size_t>(kPieceSize, pieced.compressed.size() - at);
    written = zipWriteInFileInZip(zip, pieced.compressed.data() + at,
                                  static_cast<unsigned>(size)) == ZIP_OK;
  }
  if (!written) report_failure(messages, "cannot write the archive entry for " + entry.source);
  if (zipCloseFileInZipRaw64(zip, pieced.size, pieced.crc) != ZIP_OK && written) {
    return report_failure(messages, "cannot finish the archive entry " + entry.name);
  }
  return written;
}

bool add_entry(ZipRun& run, const TreeEntry& entry, FILE* messages) {
  if (is_pieced(entry)) return add_pieced_entry(run, entry, messages);
  zipFile zip = run.zip;
  bool is_dir = S_ISDIR(entry.info.st_mode);
  zip_fileinfo info = entry_info(entry.info, run.settings);
  int method = is_dir ? 0 : Z_DEFLATED;
  int opened = zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                       nullptr, method, Z_BEST_COMPRESSION, 0, -MAX_WBITS,
                                       DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix,
                                       0, 0);
  if (opened != ZIP_OK) {
    return report_failure(messages, "cannot start the archive entry " + entry.name);
  }
  bool copied = is_dir || copy_file_into_entry(run, entry.source, messages);
  if (zipCloseFileInZip(zip) != ZIP_OK && copied) {
    return report_failure(messages, "cannot finish the archive entry " + entry.name);
  }
  return copied;
}

bool write_entries(ZipRun& run, const std::vector<TreeEntry>& entries, FILE* messages) {
  for (const auto& entry : entries) {
    if (!add_entry(run, entry, messages)) return false;
    if (!S_ISDIR(entry.info.st_mode)) ++run.files_done;
    if (!within_bound(run, messages)) return false;
  }
  return true;
}

// Files that add up to more than the bound fit only if they compress well.
void count_files(const std::vector<TreeEntry>& entries, ZipRun& run, FILE* messages) {
  for (const auto& entry : entries) {
    if (S_ISDIR(entry.info.st_mode)) continue;
    ++run.files;
    run.file_bytes += static_cast<uint64_t>(entry.info.st_size);
  }
  if (run.file_bytes <= run.settings.most_bytes) return;
  report_warning(messages, "the files add up to " + std::to_string(run.file_bytes) + " bytes (" +
                               gib(run.file_bytes) + "), more than the " +
                               std::to_string(run.settings.most_bytes) +
                               " bytes a package can hold: they fit only if they compress well "
                               "enough");
}

}  // namespace

bool zip_directory_tree(const std::string& dir, const std::string& zip_path, FILE* messages,
                        const ZipSettings& settings) {
  TreeWalk walk;
  std::vector<TreeEntry> entries;
  if (!start_walk(dir, walk, messages) || !collect_tree(walk, "", entries, messages)) return false;
  std::sort(entries.begin(), entries.end(),
            [](const TreeEntry& a, const TreeEntry& b) { return a.name < b.name; });

  zipFile zip = zipOpen64(zip_path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) return report_failure(messages, system_error("cannot create", zip_path));
  ZipRun run{zip, zip_path, settings};
  count_files(entries, run, messages);
  bool written = write_entries(run, entries, messages);
  if (zipClose(zip, nullptr) != ZIP_OK && written) {
    written = report_failure(messages, "cannot finish the archive " + zip_path);
  }
  return written;
}
