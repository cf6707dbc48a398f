/*
 * Gets one line of text, either from a descriptor the caller passes or from /dev/tty with echo
 * switched off. Both ways end in the same byte-by-byte reader. While the terminal prompt is open,
 * file-level variables hold the terminal and its old settings, so that the signal handler can put
 * them back.
 */
#include "tools/password_input.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/generator_messages.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGTSTP};

// The terminal's settings while echo is off, for a signal that ends the
// prompt: the terminal gets its echo back before the process goes.
int echo_off_terminal = -1;
struct termios echo_on_settings;

void restore_echo_and_stop(int signal_number) {
  tcsetattr(echo_off_terminal, TCSANOW, &echo_on_settings);
  // The signal is blocked while its own handler runs, so the raised one is delivered with the
  // default action once this handler returns.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

bool read_line(int fd, std::string& line) {
  line.clear();
  char c;
  for (;;) {
    // One byte per read, so nothing after the line feed is taken from the descriptor. End of input
    // also ends the line: an empty input gives an empty password and true.
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0 || c == '\n') break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool ask_on_terminal(int tty, const std::string& key_path, std::string& password) {
  struct termios settings;
  if (tcgetattr(tty, &settings) != 0) return false;
  // The handler reads both variables, so they are set before it is installed, and it is installed
  // before echo goes off.
  echo_on_settings = settings;
  echo_off_terminal = tty;
  struct sigaction restore = {}, previous[sizeof kStopSignals / sizeof kStopSignals[0]];
  restore.sa_handler = restore_echo_and_stop;
  for (size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; ++i) {
    sigaction(kStopSignals[i], &restore, &previous[i]);
  }
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // ECHONL still shows the line feed of Enter, so later output starts on a fresh line.
  settings.c_lflag |= ECHONL;
  const std::string prompt = "Password for the secret key " + key_path + ": ";
  // TCSANOW: what was typed ahead stays to be read.
  bool read = tcsetattr(tty, TCSANOW, &settings) == 0 &&
              write(tty, prompt.data(), prompt.size()) == static_cast<ssize_t>(prompt.size()) &&
              read_line(tty, password);
  tcsetattr(tty, TCSANOW, &echo_on_settings);
  for (size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; ++i) {
    sigaction(kStopSignals[i], &previous[i], nullptr);
  }
  echo_off_terminal = -1;
  return read;
}

}  // namespace

bool read_password(int fd, const std::string& key_path, const std::string& no_terminal_advice,
                   std::string& password, FILE* messages) {
  if (fd >= 0) {
    if (read_line(fd, password)) return true;
    return report_failure(messages, "cannot read the password from descriptor " +
                                        std::to_string(fd) + ": " + std::strerror(errno));
  }
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    return report_failure(
        messages, "the secret key " + key_path +
                      " is protected by a password and there is no terminal to ask for it on; " +
                      no_terminal_advice);
  }
  bool read = ask_on_terminal(tty, key_path, password);
  close(tty);
  if (!read) {
    report_failure(messages, "cannot read the password for " + key_path + " from the terminal");
  }
  return read;
}
