// Whether entry names collide once the file system resolves them: the same
// file twice, or a file where another entry needs a directory.
#pragma once

#include <string>
#include <vector>

// A name as the file system resolves it: "/" alone separates, and empty and
// "." components vanish. Directory entries lose their trailing "/".
std::string resolved_name(const std::string& name);

// Whether any two of the names collide (see ExtractionPlan::names_collide).
bool names_collide(const std::vector<const std::string*>& names);
