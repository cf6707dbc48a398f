#include "tools/launcher_choice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "package/launcher_version.h"
#include "tools/generator_messages.h"
#include "tools/package_inspector.h"

namespace {

// The directory of this program, with a slash at the end; empty when it
// cannot be read.
std::string own_directory() {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "";
  std::string path(self, static_cast<size_t>(length));
  return path.substr(0, path.rfind('/') + 1);
}

// The launcher installed with this program for the architecture: the host's
// is lodrin beside it (bin/lodrin); another's is lib/lodrin/ARCH/lodrin below
// the prefix once installed, and in the build tree below the directory that
// holds both programs.
std::vector<std::string> default_launcher_paths(const Architecture* architecture) {
  std::string dir = own_directory();
  if (architecture == nullptr || architecture == host_architecture()) return {dir + "lodrin"};
  std::string below = std::string("lib/lodrin/") + architecture->name + "/lodrin";
  return {dir + "../" + below, dir + below};
}

// Why the launcher at path is no ELF executable for the architecture, or
// nothing when it is one.
std::string launcher_mismatch(const std::string& path, const Architecture& architecture) {
  LauncherImage image = read_package_launcher(path);
  if (image.architecture == &architecture) return "";
  return "the launcher " + path + " is " + image.description + ", not one for " +
         architecture.name;
}

}  // namespace

bool choose_launcher(const std::string& named_path, const Architecture* architecture,
                     std::string& path, FILE* messages) {
  std::vector<std::string> candidates = named_path.empty()
                                            ? default_launcher_paths(architecture)
                                            : std::vector<std::string>{named_path};
  const std::string name_one = " (name one with --launcher)";
  for (const std::string& candidate : candidates) {
    if (access(candidate.c_str(), R_OK) == 0) {
      path = candidate;
      if (architecture == nullptr) return true;
      std::string mismatch = launcher_mismatch(path, *architecture);
      return mismatch.empty() || report_failure(messages, mismatch);
    }
  }
  if (candidates.size() == 1) {
    return report_failure(messages, "cannot read the launcher " + candidates.front() + ": " +
                                        std::strerror(errno) + name_one);
  }
  return report_failure(messages, std::string("no launcher for ") + architecture->name +
                                      " is installed with this program (looked for " +
                                      candidates[0] + " and " + candidates[1] + ")" + name_one);
}

bool launcher_reads_compression(const std::string& path, Compression method, FILE* messages) {
  if (method != Compression::kZstd) return true;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    std::string failure = system_error("cannot read the launcher", path);
    if (fd >= 0) close(fd);
    return report_failure(messages, failure);
  }
  std::vector<unsigned> methods = read_launcher_methods(fd, info.st_size);
  close(fd);
  if (std::find(methods.begin(), methods.end(), zip_method(method)) != methods.end()) return true;
  return report_failure(messages, "the launcher " + path +
                                      " cannot read Zstandard entries (it is older than them); "
                                      "make the package with --compression deflate, or name a "
                                      "newer launcher with --launcher");
}
