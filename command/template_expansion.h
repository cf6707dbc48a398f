// Expanding the placeholders of the stored command and extra tool commands.
#pragma once

#include <string>

#include "launcher/launch_context.h"

// Returns the command template with "%argv%", "%current-dir%" and
// "%ca-bundle.crt%" replaced. Also rewrites each extra tool command to its
// run form and fills the display list ("%device%" replaced in both).
std::string expand_command_template(std::string command_template,
                                    const std::string& argument_text,
                                    const LaunchContext& context,
                                    const std::string& extraction_dir);
