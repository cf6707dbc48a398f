/*
 * Carries owner, mode and extended attributes from one open file to another, then reads the mode
 * back to see that it held. The steps work on descriptors, so no path is looked up again, and the
 * first one that fails reports its line and ends the run, leaving the earlier changes on the copy.
 */
#include "tools/file_attributes.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/generator_messages.h"

namespace {

// A copy that already has the right user and group returns before fchown, so sealing one's own
// package asks for no change of owner.
bool keep_owner(const struct stat& original, int to, const std::string& shown, FILE* messages) {
  struct stat now;
  if (fstat(to, &now) != 0) {
    return report_failure(messages, system_error("cannot read the sealed copy of", shown));
  }
  if (now.st_uid == original.st_uid && now.st_gid == original.st_gid) return true;
  if (fchown(to, original.st_uid, original.st_gid) == 0) return true;
  return report_failure(messages, "cannot give the sealed copy of " + shown + " its owner " +
                                      std::to_string(original.st_uid) + ":" +
                                      std::to_string(original.st_gid) + ": " +
                                      std::strerror(errno));
}

// The names of the file's extended attributes, each ended by a NUL; false
// with errno set. A file system without them has none.
bool attribute_names(int fd, std::string& names) {
  for (;;) {
    ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0 && errno == ENOTSUP) size = 0;
    // An empty list must end here: a second call with a buffer of size 0 would only ask for the
    // length again.
    if (size <= 0) {
      names.clear();
      return size == 0;
    }
    names.assign(static_cast<size_t>(size), '\0');
    size = flistxattr(fd, &names[0], names.size());
    if (size >= 0) {
      names.resize(static_cast<size_t>(size));
      return true;
    }
    if (errno != ERANGE) return false;  // ERANGE: one was added meanwhile
  }
}

// The value may hold any bytes, NULs included, so its length travels with it. ERANGE means it grew
// between the two calls, and the loop measures it again. The flags of 0 let fsetxattr create the
// attribute or replace one the copy has. On false, errno tells the caller why.
bool copy_attribute(int from, int to, const char* name) {
  for (;;) {
    ssize_t size = fgetxattr(from, name, nullptr, 0);
    if (size < 0) return false;
    std::string value(static_cast<size_t>(size), '\0');
    size = fgetxattr(from, name, &value[0], value.size());
    if (size >= 0) return fsetxattr(to, name, value.data(), static_cast<size_t>(size), 0) == 0;
    if (errno != ERANGE) return false;
  }
}

bool keep_attributes(int from, int to, const std::string& shown, FILE* messages) {
  std::string names;
  if (!attribute_names(from, names)) {
    return report_failure(messages, system_error("cannot list the extended attributes of", shown));
  }
  // Each step skips a name and its NUL: for "user.a" and "user.bc", at goes 0, 7, 15, and 15 is
  // the list's size.
  for (size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
    const char* name = &names[at];
    if (!copy_attribute(from, to, name)) {
      return report_failure(messages, "cannot keep the extended attribute " + std::string(name) +
                                          " of " + shown + ": " + std::strerror(errno));
    }
  }
  return true;
}

}  // namespace

bool keep_file_attributes(int from, const struct stat& original, int to, const std::string& shown,
                          FILE* messages) {
  if (!keep_owner(original, to, shown, messages)) return false;
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type: 0104755
  // becomes 04755.
  if (fchmod(to, original.st_mode & 07777) != 0) {
    return report_failure(messages,
                          system_error("cannot give its mode to the sealed copy of", shown));
  }
  if (!keep_attributes(from, to, shown, messages)) return false;
  // The system may drop a bit silently (setgid for a group the caller is
  // not in); the copy then is not what it replaces.
  struct stat now;
  if (fstat(to, &now) != 0) {
    return report_failure(messages, system_error("cannot read the sealed copy of", shown));
  }
  // Compared only after the attributes are set, since setting an ACL can change the mode as well.
  // An original of 2755 whose copy reads 0755 fails here.
  if ((now.st_mode & 07777) == (original.st_mode & 07777)) return true;
  char modes[64];
  std::snprintf(modes, sizeof modes, "mode %04o: the system gave it %04o",
                static_cast<unsigned>(original.st_mode & 07777),
                static_cast<unsigned>(now.st_mode & 07777));
  return report_failure(messages, "cannot give the sealed copy of " + shown + " its " + modes);
}

