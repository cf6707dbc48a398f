// --seal: a package sealed anew in place, signed or not.
#pragma once

#include <cstdio>
#include <string>

#include "tools/generator_options.h"

// Opens the key, if any, then seals the package; unsign lets an unsigned
// seal replace a signed one. False after the failure's line in messages.
bool seal_anew(const std::string& package_path, const SigningRequest& signing_request,
               bool unsign, FILE* messages);
