#include "command/template_expansion.h"

// Placeholder until the expansion lands.
std::string expand_command_template(std::string command_template, const std::string&,
                                    const LaunchContext&, const std::string&) {
  return command_template;
}
