#include "launcher/command_line.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "tests/output_capture.h"

namespace {

struct ParseOutcome {
  bool parsed;
  std::string argument_text;
  std::string errors;
  LaunchContext context;
};

ParseOutcome parse(std::vector<const char*> words) {
  ParseOutcome outcome;
  OutputCapture errors(2);
  outcome.parsed = parse_command_line(static_cast<int>(words.size()), words.data(),
                                      outcome.argument_text, outcome.context);
  outcome.errors = errors.text();
  return outcome;
}

TEST(ParseCommandLine, ForwardsWordsQuotedAndJoinedByBlanks) {
  struct Case {
    std::vector<const char*> words;
    const char* argument_text;
  };
  const Case cases[] = {
      {{"pkg"}, ""},
      {{"pkg", "-u", "--log", "a/b:c"}, "-u --log a/b:c"},
      {{"pkg", "two words", "it's", "$HOME"}, "'two words' 'it'\\''s' '$HOME'"},
      {{"pkg", ""}, "''"},
      // A consumed first argument leaves the blank of the next one in front.
      {{"pkg", "--sfx-extract-dir", "/d", "-h"}, " -h"},
      {{"pkg", "--sfx-no-pause", "x"}, " x"},
      {{"pkg", "x", "--sfx-no-pause", "y"}, "x y"},
      {{"pkg", "-d", "dev0"}, "-d dev0"},
      {{"pkg", "--sfx-extract-only", "--no_extract_list"}, " --no_extract_list"},
      {{"pkg", "%argv%", "%current-dir%"}, "%argv% %current-dir%"},
  };
  for (const Case& c : cases) {
    ParseOutcome outcome = parse(c.words);
    EXPECT_TRUE(outcome.parsed);
    EXPECT_EQ(outcome.argument_text, c.argument_text);
    EXPECT_EQ(outcome.errors, "");
  }
}

TEST(ParseCommandLine, SetsTheFlagsOfTheWordsItRecognises) {
  const std::pair<const char*, bool LaunchContext::*> cases[] = {
      {"-h", &LaunchContext::help_requested},
      {"--help", &LaunchContext::help_requested},
      {"-v", &LaunchContext::version_requested},
      {"--version", &LaunchContext::version_requested},
      {"--no", &LaunchContext::query_requested},
      {"--query", &LaunchContext::query_requested},
      {"--online-query-psid", &LaunchContext::query_requested},
      {"--no_extract_list", &LaunchContext::no_extract_list},
  };
  for (const auto& [word, flag] : cases) EXPECT_TRUE(parse({"p", word}).context.*flag) << word;
  // Whole words only, case-sensitive.
  ParseOutcome near_misses = parse({"p", "-H", "--helpx", "-vv", "--Query", "--sfx-extract"});
  EXPECT_FALSE(near_misses.context.help_requested);
  EXPECT_FALSE(near_misses.context.version_requested);
  EXPECT_FALSE(near_misses.context.query_requested);
  EXPECT_EQ(near_misses.argument_text, "-H --helpx -vv --Query --sfx-extract");

  ParseOutcome none = parse({"p"});
  EXPECT_FALSE(none.context.help_requested || none.context.version_requested ||
               none.context.query_requested || none.context.extract_only ||
               none.context.extract_dir_given || none.context.no_extract_list);
  EXPECT_EQ(none.context.device_text, "");
}

TEST(ParseCommandLine, ExtractDirTakesTheNextWordAsTypedAndTheLastWins) {
  ParseOutcome outcome = parse({"p", "--sfx-extract-dir", "a", "--sfx-extract-dir", "--help"});
  EXPECT_TRUE(outcome.parsed);
  EXPECT_TRUE(outcome.context.extract_dir_given);
  EXPECT_EQ(outcome.context.extract_dir_option, "--help");
  EXPECT_FALSE(outcome.context.help_requested);
  EXPECT_EQ(outcome.argument_text, "");

  ParseOutcome with_only = parse({"p", "--sfx-extract-only", "--sfx-extract-dir", "./rel dir"});
  EXPECT_TRUE(with_only.parsed);
  EXPECT_TRUE(with_only.context.extract_only);
  EXPECT_EQ(with_only.context.extract_dir_option, "./rel dir");
}

TEST(ParseCommandLine, DeviceNameIsQuotedAndStillExamined) {
  ParseOutcome quoted = parse({"p", "--dev", "my dev", "--dev", "d2;x"});
  EXPECT_EQ(quoted.context.device_text, "-d 'd2;x'");
  EXPECT_EQ(quoted.argument_text, "--dev 'my dev' --dev 'd2;x'");

  // The device name is a word of its own: here it is the launcher's option.
  ParseOutcome consumed = parse({"p", "-d", "--sfx-extract-only", "--sfx-extract-dir", "/x"});
  EXPECT_TRUE(consumed.parsed);
  EXPECT_EQ(consumed.context.device_text, "-d --sfx-extract-only");
  EXPECT_TRUE(consumed.context.extract_only);
  EXPECT_EQ(consumed.argument_text, "-d");
}

TEST(ParseCommandLine, RejectsWithItsMessage) {
  struct Case {
    std::vector<const char*> words;
    const char* message;
  };
  const Case cases[] = {
      {{"p", "--sfx-extract-dir"},
       "-E- Destination directory not specified with --sfx-extract-dir option\n"},
      {{"p", "-x", "-d"}, "-E- Devices is not Specified\n"},
      {{"p", "--dev"}, "-E- Devices is not Specified\n"},
      {{"p", "--sfx-extract-only"},
       "-E- --sfx-extract-only option must be used in conjunction with --sfx-extract-dir "
       "option\n"},
      // A failure ends the reading at once, before the final check.
      {{"p", "--sfx-extract-only", "--dev"}, "-E- Devices is not Specified\n"},
  };
  for (const Case& c : cases) {
    ParseOutcome outcome = parse(c.words);
    EXPECT_FALSE(outcome.parsed);
    EXPECT_EQ(outcome.errors, c.message);
  }
}

TEST(ProgramNameFromPath, DropsDirectoriesAndTheLastExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/pkg/fw_update.bin", "fw_update"},
      {"./a.b.c", "a.b"},
      {".tool", "tool"},
      {"/opt/x/.tool", "tool"},
      {"..", "."},
      {"plain", "plain"},
      {"dir/", ""},
      {"", ""},
      {"C:\\pkgs\\up.exe", "up"},
      {"a.d/b\\c.e", "c"},
      {"/x/.hidden.bin", ".hidden"},
  };
  for (const auto& [word, name] : cases) EXPECT_EQ(program_name_from_path(word), name) << word;
}

TEST(PrintLauncherHelp, PrintsTheOptionsSection) {
  OutputCapture full(1);
  print_launcher_help(true);
  EXPECT_EQ(full.text(),
            "\n"
            "LODRIN OPTIONS\n"
            "        --sfx-extract-dir <dir>       : Use <dir> for temporary files during "
            "execution\n"
            "        --sfx-extract-only            : Do not execute, only extract files to a "
            "location\n"
            "                                        specified through the --sfx-extract-dir "
            "option\n"
            "\n");

  OutputCapture short_form(1);
  print_launcher_help(false);
  EXPECT_EQ(short_form.text(),
            "\n"
            "LODRIN OPTIONS\n"
            "        --sfx-extract-dir <dir>       : Use <dir> for temporary files during "
            "execution\n"
            "\n");
}

// Each character of text against a shape: '9' a digit, '_' a digit or a
// blank, 'x' a hex digit, anything else itself.
bool has_shape(const std::string& text, const std::string& shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = text[i];
    bool fits = shape[i] == '9'   ? std::isdigit(c) != 0
                : shape[i] == '_' ? (std::isdigit(c) != 0 || c == ' ')
                : shape[i] == 'x' ? std::isxdigit(c) != 0 && !std::isupper(c)
                                  : c == static_cast<unsigned char>(shape[i]);
    if (!fits) return false;
  }
  return true;
}

TEST(PrintVersionLine, HasTheFixedShape) {
  OutputCapture out(1);
  print_version_line();
  std::string line = out.text();
  const std::string head = "Lodrin 1.0, kez " LODRIN_SUITE_VERSION ", built on ";
  ASSERT_EQ(line.substr(0, head.size()), head) << line;
  std::string month = line.substr(head.size(), 3);
  EXPECT_NE(std::strstr("JanFebMarAprMayJunJulAugSepOctNovDec", month.c_str()), nullptr) << line;
  EXPECT_TRUE(has_shape(line.substr(head.size() + 3),
                        " _9 9999, 99:99:99. Git SHA Hash: xxxxxxx\n"))
      << line;
}

}  // namespace
