/*
 * Walks an attached directory depth first and collects what is to be packed, stopping at the first
 * entry that must be refused. For each name collect_tree has the entry examined, links followed
 * and the name checked, then either stores it or hands it to collect_directory, which calls
 * collect_tree again one level down. They share a TreeWalk, which start_walk must fill first and
 * whose stack of open directories follows the recursion. The list is put in its final order only
 * at the end.
 */
#include "tools/directory_walk.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "extract/entry_names.h"
#include "tools/generator_messages.h"

namespace {

// No Zip64 records are written, so every size must stay below 4 GiB, the
// compressed one included (deflate can grow incompressible data a little).
constexpr uLong kZip32Limit = 0xffffffffUL;

// The walk down the tree: the root's resolved path, against which links are
// checked, and the directories from the root down to the one being read,
// against which directory links are checked for cycles.
struct TreeWalk {
  std::string root;
  std::string resolved_root;
  // Device and inode identify a directory whatever path led to it, so one reached through a link
  // is still recognized.
  std::vector<std::pair<dev_t, ino_t>> open_directories;
};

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

// Both paths must already be resolved. The added slash keeps /srv/app2 from passing as inside
// /srv/app; the root "/" needs its own case, as "//" would match nothing.
bool lies_within(const std::string& resolved, const std::string& resolved_root) {
  if (resolved_root == "/" || resolved == resolved_root) return true;
  return resolved.compare(0, resolved_root.size() + 1, resolved_root + "/") == 0;
}

// The launcher writes every entry as a regular file, so a link is packed as
// what it leads to, which must lie inside the attached directory.
bool follow_link(const TreeWalk& walk, const std::string& path, TreeEntry& entry,
                 FILE* messages) {
  // readlink writes no terminator, so the zeroed buffer and the byte held back supply it.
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
  // Replaces the link's own data with the target's, so the kind and size checks that follow judge
  // the file really packed.
  if (stat(resolved, &entry.info) != 0) {
    return report_failure(messages, system_error("cannot examine", resolved));
  }
  entry.source = resolved;
  return true;
}

// lstat shows a link as a link, where stat would hide it and the check that it stays inside the
// tree would be passed by. The kind check comes last, when info describes the target.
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

// Only the directories above the current one are compared: two links side by side to one directory
// are both packed, each under its own name.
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
  // Closed before the walk goes deeper, so a deep tree does not hold one descriptor per level.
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
  // Kept without the slash, since collect_tree adds its own: "lib" is stored as "lib/" and its
  // file as "lib/a", not "lib//a".
  std::string child = entry.name;
  entry.name += "/";
  entries.push_back(entry);
  walk.open_directories.emplace_back(entry.info.st_dev, entry.info.st_ino);
  bool collected = collect_tree(walk, child, entries, messages);
  // Popped on failure as well as success, so the stack again ends at the parent.
  walk.open_directories.pop_back();
  return collected;
}

bool collect_tree(TreeWalk& walk, const std::string& relative, std::vector<TreeEntry>& entries,
                  FILE* messages) {
  std::vector<std::string> names;
  // Built from the entry's name rather than its source, so what lies below a linked directory is
  // named under the link.
  std::string dir_path = relative.empty() ? walk.root : walk.root + "/" + relative;
  if (!read_directory_names(dir_path, names, messages)) return false;
  for (const auto& name : names) {
    TreeEntry entry;
    entry.name = relative.empty() ? name : relative + "/" + name;
    if (!examine_entry(walk, entry, messages)) return false;
    bool is_dir = S_ISDIR(entry.info.st_mode);
    // A directory is checked with the slash it is stored with, which counts towards the length:
    // 255 bytes become 256.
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
  // The root goes on the stack first, so a link back to the root itself is found to be a cycle.
  walk.open_directories.emplace_back(info.st_dev, info.st_ino);
  return true;
}

}  // namespace

// On failure entries may already hold part of the tree.
bool walk_directory_tree(const std::string& dir, std::vector<TreeEntry>& entries,
                         FILE* messages) {
  TreeWalk walk;
  if (!start_walk(dir, walk, messages) || !collect_tree(walk, "", entries, messages)) return false;
  // Sorting each directory's names is not enough: the walk yields "a/", "a/x", "a.txt", but "."
  // sorts before "/", so "a.txt" moves to the front. A directory still precedes its contents, as
  // its name is a prefix of theirs.
  std::sort(entries.begin(), entries.end(),
            [](const TreeEntry& a, const TreeEntry& b) { return a.name < b.name; });
  return true;
}
