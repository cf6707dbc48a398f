// The secret key opened and the trusted comment settled, before a package
// is made or sealed, so that a wrong password or comment writes nothing.
#pragma once

#include <cstdio>
#include <string>

#include "tools/generator_options.h"
#include "tools/minisign_keys.h"
#include "tools/package_writer.h"

// Fills signing from the request, for the package that will be written at
// package_path; key holds the opened secret key, which signing points to.
// Nothing to do without a secret key. The password is read from the
// request's descriptor, or asked for on the terminal. False after the
// failure's line in messages.
bool prepare_signing(const SigningRequest& request, const std::string& package_path,
                     SecretKey& key, SealSigning& signing, FILE* messages);
