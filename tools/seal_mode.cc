/*
 * Settles the key and trusted comment first and seals only if that succeeds; signing may point at
 * the local key, which outlives the call.
 */
#include "tools/seal_mode.h"

#include "tools/package_sealer.h"
#include "tools/signing_setup.h"

bool seal_anew(const std::string& package_path, const SigningRequest& signing_request,
               bool unsign, FILE* messages) {
  SecretKey key;
  SealSigning signing;
  if (!prepare_signing(signing_request, package_path, key, signing, messages)) return false;
  const SignatureDrop drop = unsign ? SignatureDrop::kAllowed : SignatureDrop::kRefused;
  return seal_package(package_path, signing, drop, messages);
}
