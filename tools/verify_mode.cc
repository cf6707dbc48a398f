/*
 * Turns the key request into at most one key and hands it, with the package, to the verifier.
 */
#include "tools/verify_mode.h"

#include "tools/minisign_keys.h"
#include "tools/package_verifier.h"

bool verify_with_key(const std::string& package_path, const KeyRequest& key_request, FILE* out,
                     FILE* messages) {
  PublicKey key;
  // The flag, not the text's length, marks a key as given, so empty text still reaches the parser.
  const bool key_given =
      !key_request.public_key_path.empty() || key_request.has_public_key_text;
  if (!key_request.public_key_path.empty() &&
      !load_public_key_file(key_request.public_key_path, key, messages)) {
    return false;
  }
  if (key_request.has_public_key_text &&
      !parse_public_key(key_request.public_key_text, key, messages)) {
    return false;
  }
  return verify_package(package_path, out, messages, key_given ? &key : nullptr);
}
