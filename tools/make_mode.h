// Making a package: every check that can refuse it first, then the
// directory zipped (or the ZIP taken as it is), checked as the launcher
// will read it, and the package written and signed.
#pragma once

#include <cstdio>

#include "tools/generator_options.h"

// False after the failure's line in messages; nothing is left behind then.
bool make_package(MakeRequest& request, const SigningRequest& signing_request, FILE* messages);
