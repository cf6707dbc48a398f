#include "tools/signing_setup.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "tools/generator_messages.h"
#include "tools/password_input.h"

namespace {

// The time a signature's default trusted comment gives: SOURCE_DATE_EPOCH
// when it is set, so that two builds give the same bytes; now otherwise.
bool signing_time(long long& seconds, FILE* messages) {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch == nullptr) {
    seconds = static_cast<long long>(std::time(nullptr));
    return true;
  }
  char* end = nullptr;
  errno = 0;
  seconds = std::strtoll(epoch, &end, 10);
  if (errno == 0 && end != epoch && *end == '\0' && seconds >= 0) return true;
  return report_failure(messages,
                        std::string("SOURCE_DATE_EPOCH is not a number of seconds: ") + epoch);
}

std::string file_name_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// How a caller with no terminal gives a protected key's password: a build
// rule that runs the generator knows its own way better than --password-fd,
// and says so in LODRIN_PASSWORD_HINT.
std::string no_terminal_advice() {
  const char* hint = std::getenv("LODRIN_PASSWORD_HINT");
  return hint != nullptr && *hint != '\0' ? hint : kPasswordFdAdvice;
}

bool settle_trusted_comment(const SigningRequest& request, const std::string& package_path,
                            std::string& comment, FILE* messages) {
  long long seconds = 0;
  if (request.has_trusted_comment) {
    comment = request.trusted_comment;
  } else if (!signing_time(seconds, messages)) {
    return false;
  } else {
    comment = default_trusted_comment(seconds, file_name_of(package_path));
  }
  return trusted_comment_fits(comment, messages);
}

}  // namespace

bool prepare_signing(const SigningRequest& request, const std::string& package_path,
                     SecretKey& key, SealSigning& signing, FILE* messages) {
  if (request.secret_key_path.empty()) return true;
  if (!settle_trusted_comment(request, package_path, signing.trusted_comment, messages)) {
    return false;
  }
  const std::string& key_path = request.secret_key_path;
  const int fd = request.password_fd;
  const std::string advice = no_terminal_advice();
  auto ask_password = [&key_path, fd, &advice](std::string& password, FILE* password_messages) {
    return read_password(fd, key_path, advice, password, password_messages);
  };
  if (!load_secret_key(key_path, ask_password, key, messages)) return false;
  signing.key = &key;
  return true;
}
