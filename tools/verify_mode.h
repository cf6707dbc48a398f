// --verify: a package read as the launcher reads it, its signatures checked
// with the key given, if any.
#pragma once

#include <cstdio>
#include <string>

#include "tools/generator_options.h"

// Loads the key, then checks the package: one line per problem on out,
// then a summary. False after the failure's line in messages when the key
// cannot be read, or when the package has a problem.
bool verify_with_key(const std::string& package_path, const KeyRequest& key_request, FILE* out,
                     FILE* messages);
