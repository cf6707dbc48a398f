// Expanding the placeholders of the stored command and extra tool command.
#pragma once

#include <string>

// The values placeholders stand for in one run.
struct TemplateValues {
  std::string argument_text;   // "%argv%"
  std::string caller_dir;      // "%current-dir%"
  std::string extraction_dir;  // "%ca-bundle.crt%", and where the commands' programs lie
  std::string device_text;     // "%device%", extra tool commands only
};

// An extra tool command as it runs and as it is announced.
struct ExtraToolCommand {
  std::string run_form;
  std::string display_form;
};

// The command template with "%argv%", "%current-dir%" and "%ca-bundle.crt%"
// replaced. Text a replacement inserted is never searched again.
std::string expand_command_template(const std::string& command_template,
                                    const TemplateValues& values);

// "%device%" replaced; the run form also names the program inside the
// extraction directory.
ExtraToolCommand expand_extra_tool_command(const std::string& stored_command,
                                           const TemplateValues& values);
