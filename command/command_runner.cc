#include "command/command_runner.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/printable_text.h"
#include "command/shell_quote.h"

namespace {

constexpr int kNoStatus = 255;

// Any of these may join commands, run one in the background or in a
// subshell; a line holding one anywhere, quoted or not, is left alone.
bool is_lone_simple_command(const std::string& text) {
  return text.find_first_of(";&|()`\n") == std::string::npos;
}

// A program word the shell takes as it stands: no quotes, expansions or
// assignments.
bool is_plain_word(const std::string& word) {
  if (word.empty()) return false;
  for (unsigned char c : word) {
    if (!std::isalnum(c) && std::strchr("._+-/", c) == nullptr) return false;
  }
  return true;
}

}  // namespace

bool is_runnable_file(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

int command_result_from_status(int status) {
  if (status == -1) return kNoStatus;
  // A shell killed by a signal did not succeed; report it as shells do.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

std::string package_command_line(const std::string& command_template,
                                 const TemplateValues& values) {
  return quote_shell_word(values.extraction_dir) + "/" +
         expand_command_template(command_template, values);
}

std::string shell_line(const std::string& command_line, const std::string& extraction_dir) {
  const std::string prefix = quote_shell_word(extraction_dir) + "/";
  if (command_line.compare(0, prefix.size(), prefix) != 0) return command_line;
  const std::string text = command_line.substr(prefix.size());
  if (!is_lone_simple_command(text)) return command_line;
  const std::string program = text.substr(0, text.find_first_of(" \t"));
  if (!is_plain_word(program) || !is_runnable_file(extraction_dir + "/" + program)) {
    return command_line;
  }
  return "exec " + command_line;
}

void announce_extra_tool_command(const ExtraToolCommand& command) {
  std::printf("\n-I- Executing cmd : %s\n", printable_text(command.display_form).c_str());
}

bool start_shell_command(const std::string& command_line, const ShellSignals& signals,
                         pid_t& pid, FILE* messages) {
  // What the launcher printed must come before what the command prints.
  std::fflush(stdout);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &signals.mask);
  posix_spawnattr_setsigdefault(&attributes, &signals.to_default);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char* const words[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                         const_cast<char*>(command_line.c_str()), nullptr};
  int error = posix_spawn(&pid, "/bin/sh", nullptr, &attributes, words, environ);
  posix_spawnattr_destroy(&attributes);
  if (error == 0) return true;
  std::fprintf(messages, "-E- Failed to start the command: %s\n", std::strerror(error));
  return false;
}

void wait_for_command_end(pid_t pid) {
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

int collect_command_result(pid_t pid) {
  int status = 0;
  pid_t collected;
  do {
    collected = waitpid(pid, &status, 0);
  } while (collected < 0 && errno == EINTR);
  return command_result_from_status(collected == pid ? status : -1);
}
