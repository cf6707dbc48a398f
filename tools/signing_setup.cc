#include "tools/signing_setup.h"

#include <cstdlib>
#include <ctime>

#include "tools/generator_messages.h"
#include "tools/password_input.h"
#include "tools/source_date_epoch.h"

namespace {

// The time a signature's default trusted comment gives: SOURCE_DATE_EPOCH
// when it is set, so that two builds give the same bytes; now otherwise.
bool signing_time(long long& seconds, FILE* messages) {
  SourceDateEpoch epoch;
  if (!read_source_date_epoch(epoch, messages)) return false;
  seconds = static_cast<long long>(epoch.is_set ? epoch.seconds : std::time(nullptr));
  return true;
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
