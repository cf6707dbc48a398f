#include "tools/directory_zipper.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

struct TreeEntry {
  std::string name;  // relative to the root; directories end in "/"
  struct stat info;
};

constexpr unsigned long kMadeByUnix = (3u << 8) | 20u;  // host Unix, ZIP 2.0
constexpr unsigned long kDosDirectoryAttribute = 0x10;
// No Zip64 records are written, so every size must stay below 4 GiB, the
// compressed one included (deflate can grow incompressible data a little).
constexpr uLong kZip32Limit = 0xffffffffUL;

std::string system_error(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool check_entry_kind(const std::string& path, const struct stat& info, std::string& error) {
  if (S_ISDIR(info.st_mode)) return true;
  if (!S_ISREG(info.st_mode)) {
    error = "not a regular file or directory (links and special files are not packed): " + path;
    return false;
  }
  if (compressBound(static_cast<uLong>(info.st_size)) >= kZip32Limit) {
    error = "file of 4 GiB or more cannot be packed: " + path;
    return false;
  }
  return true;
}

bool collect_tree(const std::string& root, const std::string& relative,
                  std::vector<TreeEntry>& entries, std::string& error) {
  std::string dir_path = relative.empty() ? root : root + "/" + relative;
  DIR* dir = opendir(dir_path.c_str());
  if (dir == nullptr) {
    error = system_error("cannot read directory", dir_path);
    return false;
  }
  std::vector<std::string> names;
  while (struct dirent* item = readdir(dir)) {
    std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);

  for (const auto& name : names) {
    TreeEntry entry;
    entry.name = relative.empty() ? name : relative + "/" + name;
    std::string path = root + "/" + entry.name;
    if (lstat(path.c_str(), &entry.info) != 0) {
      error = system_error("cannot examine", path);
      return false;
    }
    if (!check_entry_kind(path, entry.info, error)) return false;
    bool is_dir = S_ISDIR(entry.info.st_mode);
    std::string child = entry.name;
    if (is_dir) entry.name += "/";
    entries.push_back(entry);
    if (is_dir && !collect_tree(root, child, entries, error)) return false;
  }
  return true;
}

// ZIP times are local broken-down times from 1980 on; earlier ones are
// clamped rather than wrapped.
tm_zip zip_time(time_t seconds) {
  struct tm local = {};
  localtime_r(&seconds, &local);
  if (local.tm_year < 80) local = tm{0, 0, 0, 1, 0, 80, 0, 0, 0, 0, nullptr};
  tm_zip time = {};
  time.tm_sec = static_cast<uInt>(local.tm_sec);
  time.tm_min = static_cast<uInt>(local.tm_min);
  time.tm_hour = static_cast<uInt>(local.tm_hour);
  time.tm_mday = static_cast<uInt>(local.tm_mday);
  time.tm_mon = static_cast<uInt>(local.tm_mon);
  time.tm_year = static_cast<uInt>(local.tm_year + 1900);
  return time;
}

zip_fileinfo entry_info(const struct stat& info) {
  zip_fileinfo result = {};
  result.tmz_date = zip_time(info.st_mtime);
  // The Unix mode, file type included, lives in the high half.
  result.external_fa = static_cast<unsigned long>(info.st_mode & 0xffff) << 16;
  if (S_ISDIR(info.st_mode)) result.external_fa |= kDosDirectoryAttribute;
  return result;
}

bool copy_file_into_entry(zipFile zip, const std::string& path, std::string& error) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    error = system_error("cannot open", path);
    return false;
  }
  std::vector<char> buffer(1 << 16);
  size_t n;
  bool written = true;
  while (written && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    written = zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(n)) == ZIP_OK;
  }
  bool read_failed = std::ferror(in) != 0;
  std::fclose(in);
  if (read_failed) error = system_error("cannot read", path);
  if (!written) error = "cannot write the archive entry for " + path;
  return written && !read_failed;
}

bool add_entry(zipFile zip, const std::string& root, const TreeEntry& entry, std::string& error) {
  bool is_dir = S_ISDIR(entry.info.st_mode);
  zip_fileinfo info = entry_info(entry.info);
  int method = is_dir ? 0 : Z_DEFLATED;
  int opened = zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                       nullptr, method, Z_BEST_COMPRESSION, 0, -MAX_WBITS,
                                       DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix,
                                       0, 0);
  if (opened != ZIP_OK) {
    error = "cannot start the archive entry " + entry.name;
    return false;
  }
  bool copied = is_dir || copy_file_into_entry(zip, root + "/" + entry.name, error);
  if (zipCloseFileInZip(zip) != ZIP_OK && copied) {
    error = "cannot finish the archive entry " + entry.name;
    return false;
  }
  return copied;
}

bool write_entries(zipFile zip, const std::string& root, const std::vector<TreeEntry>& entries,
                   std::string& error) {
  for (const auto& entry : entries) {
    if (!add_entry(zip, root, entry, error)) return false;
  }
  return true;
}

}  // namespace

int zip_directory_tree(const std::string& dir, const std::string& zip_path, std::string& error) {
  std::vector<TreeEntry> entries;
  if (!collect_tree(dir, "", entries, error)) return -1;
  std::sort(entries.begin(), entries.end(),
            [](const TreeEntry& a, const TreeEntry& b) { return a.name < b.name; });

  zipFile zip = zipOpen64(zip_path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) {
    error = system_error("cannot create", zip_path);
    return -1;
  }
  bool written = write_entries(zip, dir, entries, error);
  if (zipClose(zip, nullptr) != ZIP_OK && written) {
    error = "cannot finish the archive " + zip_path;
    written = false;
  }
  return written ? 0 : -1;
}
