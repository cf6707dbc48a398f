/*
 * Checks how stored command templates become shell text. The fixture keeps one set of values; its
 * helper overwrites the argument text and the extraction directory before each expansion, while
 * tests set the other values directly. Extra tool commands go through a function of their own,
 * which yields one form to run and one to show.
 */
#include "command/template_expansion.h"

#include <gtest/gtest.h>

namespace {

class TemplateExpansion : public ::testing::Test {
 protected:
  std::string expand(const std::string& command_template, const std::string& argument_text = "",
                     const std::string& extraction_dir = "/tmp/work") {
    // Both are overwritten at each call, defaults included, so setting them in a test before
    // calling has no effect; caller_dir and device_text stay as set.
    values.argument_text = argument_text;
    values.extraction_dir = extraction_dir;
    return expand_command_template(command_template, values);
  }

  // gtest builds a new fixture for each test, so a directory changed in one test is back to this
  // value in the next.
  TemplateValues values = {"", "/home/op", "/tmp/work", ""};
};

TEST_F(TemplateExpansion, ReplacesEachPlaceholderWhereItStands) {
  struct Case {
    const char* command_template;
    const char* argument_text;
    const char* expanded;
  };
  // In %%argv%% the inner %argv% matches and the outer signs stay, which gives %x%. An unknown,
  // differently cased or unclosed name is left as it stands.
  const Case cases[] = {
      {"tool -x", "a b", "tool -x"},
      {"", "a", ""},
      {"t %argv% and %argv%", "-y", "t -y and -y"},
      {"t %argv%", "", "t "},
      {"t %ARGV% %Current-Dir% %argv", "a", "t %ARGV% %Current-Dir% %argv"},
      {"t %device%", "a", "t %device%"},
      {"t %ca-bundle.crt%", "", "t \"/tmp/work/ca-bundle.crt\""},
      {"t %current-dir%|", "", "t --current-dir \"/home/op/ \" |"},
      {"%%argv%%", "x", "%x%"},
      // Steps go placeholder by placeholder: "%argv%" is taken first, here
      // out of the tail of "%current-dir%".
      {"%current-dir%argv%", "A", "%current-dirA"},
      // Inserted text is never searched again.
      {"t %argv%", "%argv% %current-dir% %ca-bundle.crt%", "t %argv% %current-dir% %ca-bundle.crt%"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expand(c.command_template, c.argument_text), c.expanded) << c.command_template;
  }
}

TEST_F(TemplateExpansion, ShippedTemplateGivesTheKnownCommand) {
  // The three spaces before --dev are one that ends the %current-dir% text and two from the
  // template.
  std::string expanded = expand(
      "rudorovadurer -u --log-on-update --ssl-certificate %ca-bundle.crt% %current-dir%  %argv%",
      "--dev X -y");
  EXPECT_EQ(expanded,
            "rudorovadurer -u --log-on-update --ssl-certificate \"/tmp/work/ca-bundle.crt\" "
            "--current-dir \"/home/op/ \"   --dev X -y");
}

TEST_F(TemplateExpansion, EscapesDirectoriesInsideTheDoubleQuotes) {
  values.caller_dir = "/h/a \"b\" $c `d` \\e 'f'";
  // Inside double quotes the shell still acts on ", $, ` and \, so these get a backslash; an
  // apostrophe does not.
  EXPECT_EQ(expand("%current-dir%%ca-bundle.crt%", "", "/x/$y\"z"),
            "--current-dir \"/h/a \\\"b\\\" \\$c \\`d\\` \\\\e 'f'/ \" "
            "\"/x/\\$y\\\"z/ca-bundle.crt\"");
  values.caller_dir = "/";
  EXPECT_EQ(expand("%current-dir%"), "--current-dir \"// \" ");
  // A directory named like a placeholder stays as it is.
  values.caller_dir = "/%ca-bundle.crt%";
  EXPECT_EQ(expand("%current-dir%", "", "/%argv%"), "--current-dir \"/%ca-bundle.crt%/ \" ");
}

TEST_F(TemplateExpansion, PreparesRunAndDisplayFormsOfExtraToolCommands) {
  struct Case {
    const char* stored;
    const char* device_text;
    const char* display_form;
  };
  const Case cases[] = {
      {"flint %device% --q %device%", "-d 'my dev'", "flint -d 'my dev' --q -d 'my dev'"},
      // Only "%device%" is expanded in an extra tool command.
      {"t %argv% %current-dir% %ca-bundle.crt%", "-d x", "t %argv% %current-dir% %ca-bundle.crt%"},
      {"t %device%", "", "t "},
      {"", "-d x", ""},
      // Inserted text is never searched again.
      {"t %device%", "-d %device%", "t -d %device%"},
  };
  values.extraction_dir = "/tmp/my work";
  for (const Case& c : cases) {
    values.device_text = c.device_text;
    ExtraToolCommand command = expand_extra_tool_command(c.stored, values);
    EXPECT_EQ(command.display_form, c.display_form) << c.stored;
    // Only the run form has the directory in front, quoted for its space, with the slash outside
    // the quotes; an empty command leaves just that prefix.
    EXPECT_EQ(command.run_form, std::string("'/tmp/my work'/") + c.display_form) << c.stored;
  }
}

TEST_F(TemplateExpansion, ExpandingTwiceGivesTheSameText) {
  values.device_text = "-d x";
  ExtraToolCommand first = expand_extra_tool_command("t %device%", values);
  ExtraToolCommand second = expand_extra_tool_command("t %device%", values);
  EXPECT_EQ(first.run_form, second.run_form);
  EXPECT_EQ(expand("m %argv%", "a"), expand("m %argv%", "a"));
}

}  // namespace
