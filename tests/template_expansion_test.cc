#include "command/template_expansion.h"

#include <gtest/gtest.h>

#include "package/extra_tool_lists.h"

namespace {

class TemplateExpansion : public ::testing::Test {
 protected:
  void SetUp() override { clear_lists(); }
  void TearDown() override { clear_lists(); }
  static void clear_lists() {
    extra_tool_command_list().clear();
    extra_tool_display_list().clear();
  }

  std::string expand(const std::string& command_template, const std::string& argument_text = "",
                     const std::string& extraction_dir = "/tmp/work") {
    return expand_command_template(command_template, argument_text, context, extraction_dir);
  }

  LaunchContext context = with_caller_dir("/home/op");

  static LaunchContext with_caller_dir(const std::string& dir) {
    LaunchContext c;
    c.caller_dir = dir;
    return c;
  }
};

TEST_F(TemplateExpansion, ReplacesEachPlaceholderWhereItStands) {
  struct Case {
    const char* command_template;
    const char* argument_text;
    const char* expanded;
  };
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
  std::string expanded = expand(
      "rudorovadurer -u --log-on-update --ssl-certificate %ca-bundle.crt% %current-dir%  %argv%",
      "--dev X -y");
  EXPECT_EQ(expanded,
            "rudorovadurer -u --log-on-update --ssl-certificate \"/tmp/work/ca-bundle.crt\" "
            "--current-dir \"/home/op/ \"   --dev X -y");
}

TEST_F(TemplateExpansion, EscapesDirectoriesInsideTheDoubleQuotes) {
  context.caller_dir = "/h/a \"b\" $c `d` \\e 'f'";
  EXPECT_EQ(expand("%current-dir%%ca-bundle.crt%", "", "/x/$y\"z"),
            "--current-dir \"/h/a \\\"b\\\" \\$c \\`d\\` \\\\e 'f'/ \" "
            "\"/x/\\$y\\\"z/ca-bundle.crt\"");
  context.caller_dir = "/";
  EXPECT_EQ(expand("%current-dir%"), "--current-dir \"// \" ");
  // A directory named like a placeholder stays as it is.
  context.caller_dir = "/%ca-bundle.crt%";
  EXPECT_EQ(expand("%current-dir%", "", "/%argv%"), "--current-dir \"/%ca-bundle.crt%/ \" ");
}

TEST_F(TemplateExpansion, PreparesRunAndDisplayFormsOfExtraToolCommands) {
  context.device_text = "-d 'my dev'";
  extra_tool_command_list() = {"flint %device% --q %device%", "t %argv% %current-dir%", ""};
  expand("main", "", "/tmp/my work");
  EXPECT_EQ(extra_tool_display_list(),
            (std::vector<std::string>{"flint -d 'my dev' --q -d 'my dev'",
                                      "t %argv% %current-dir%", ""}));
  EXPECT_EQ(extra_tool_command_list(),
            (std::vector<std::string>{"'/tmp/my work'/flint -d 'my dev' --q -d 'my dev'",
                                      "'/tmp/my work'/t %argv% %current-dir%",
                                      "'/tmp/my work'/"}));
}

TEST_F(TemplateExpansion, WithoutExtraToolsTheDisplayListStaysEmpty) {
  context.device_text = "-d x";
  expand("t %device%");
  EXPECT_TRUE(extra_tool_display_list().empty());
  EXPECT_TRUE(extra_tool_command_list().empty());
}

TEST_F(TemplateExpansion, DeviceTextHoldingThePlaceholderIsInsertedOnce) {
  context.device_text = "-d %device%";
  extra_tool_command_list() = {"t %device%"};
  expand("m");
  EXPECT_EQ(extra_tool_display_list()[0], "t -d %device%");
}

}  // namespace
