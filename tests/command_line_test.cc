/*
 * Checks how the launcher divides a command line between itself and the command it starts, and the
 * fixed texts it prints about its options and its build. The parsing tests go through parse(),
 * which runs parse_command_line on a list of words and hands back the verdict, the text to pass
 * on, the messages and the LaunchContext. Their cases sit mainly in tables, with the first word of
 * each list standing for the program's name. The printing tests capture stdout and compare the
 * whole text, except for the version line, whose build-dependent part is matched by shape. No test
 * leaves state for another.
 */
#include "launcher/command_line.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "base/memory_lines.h"
#include "tests/output_capture.h"

namespace {

// What one call leaves behind. argument_text and context are filled in place by the parser, so a
// test can look at them after a refusal too. parsed has no default and means something only once
// parse() has set it.
struct ParseOutcome {
  bool parsed;
  std::string argument_text;
  std::string errors;
  LaunchContext context;
};

ParseOutcome parse(std::vector<const char*> words) {
  ParseOutcome outcome;
  // Watches stderr itself for the length of the call, while messages collects what the parser
  // writes to the file it is given. The two are kept apart so that a message sent the wrong way
  // shows up.
  OutputCapture errors(2);
  MemoryLines messages;
  // The count alone bounds the words: unlike main's argv, the vector has no null pointer after the
  // last one. A parser that looked for that null, say for the value of a final option, would read
  // past the end.
  outcome.parsed = parse_command_line(static_cast<int>(words.size()), words.data(),
                                      outcome.argument_text, outcome.context, messages.file());
  outcome.errors = messages.take();
  // Nothing goes to stderr directly: the caller decides when to print.
  EXPECT_EQ(errors.text(), "");
  return outcome;
}

TEST(ParseCommandLine, ForwardsWordsQuotedAndJoinedByBlanks) {
  struct Case {
    std::vector<const char*> words;
    const char* argument_text;
  };
  // A blank belongs to each forwarded word that is not the first argument, so "x --sfx-no-pause y"
  // gives "x y" with one blank, not two. Quotes appear only where the shell would need them, and
  // an empty word becomes '' so that it still counts as an argument. Percent words go through as
  // typed. The --no_extract_list case also shows --sfx-extract-only accepted without a directory,
  // which on its own is refused further down.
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
  // Each word is paired with a pointer to the LaunchContext member it must set, so one loop covers
  // them all. Several spellings share a flag: --no, --query and --online-query-psid all ask for a
  // query.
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
  // Whole words only, case-sensitive; a word is the launcher's only when
  // "sfx" comes between dashes and a '-' or '_'.
  ParseOutcome near_misses = parse({"p", "-H", "--helpx", "-vv", "--Query", "--sfx", "sfx-info",
                                    "--sfxinfo", "--sfx.info", "-x-sfx-info"});
  EXPECT_TRUE(near_misses.parsed);
  EXPECT_FALSE(near_misses.context.help_requested);
  EXPECT_FALSE(near_misses.context.version_requested);
  EXPECT_FALSE(near_misses.context.query_requested);
  EXPECT_TRUE(near_misses.context.inspections.empty());
  // Being passed on unchanged is the other half of a near miss: the words set no flag, and the
  // command still gets all nine in order.
  EXPECT_EQ(near_misses.argument_text,
            "-H --helpx -vv --Query --sfx sfx-info --sfxinfo --sfx.info -x-sfx-info");

  // With the program's name alone every flag must be false, which catches a member of
  // LaunchContext left without a default.
  ParseOutcome none = parse({"p"});
  EXPECT_FALSE(none.context.help_requested || none.context.version_requested ||
               none.context.query_requested || none.context.extract_only ||
               none.context.extract_dir_given || none.context.no_extract_list);
  EXPECT_EQ(none.context.device_text, "");
}

TEST(ParseCommandLine, ExtractDirTakesTheNextWordAsTypedAndTheLastWins) {
  // The first option takes "a"; the second takes "--help" and replaces it. As a value, --help is
  // neither read as a request for help nor passed on, hence the false flag and the empty text.
  ParseOutcome outcome = parse({"p", "--sfx-extract-dir", "a", "--sfx-extract-dir", "--help"});
  EXPECT_TRUE(outcome.parsed);
  EXPECT_TRUE(outcome.context.extract_dir_given);
  EXPECT_EQ(outcome.context.extract_dir_option, "--help");
  EXPECT_FALSE(outcome.context.help_requested);
  EXPECT_EQ(outcome.argument_text, "");

  // The flag comes before the directory here, so whether the two go together can only be judged
  // once all words are read.
  ParseOutcome with_only = parse({"p", "--sfx-extract-only", "--sfx-extract-dir", "./rel dir"});
  EXPECT_TRUE(with_only.parsed);
  EXPECT_TRUE(with_only.context.extract_only);
  EXPECT_EQ(with_only.context.extract_dir_option, "./rel dir");
}

TEST(ParseCommandLine, ExtractDirJoinedToItsValueIsTheSameOption) {
  // The value starts after the first '=', so "a=b c" keeps its own '='. An empty value is accepted
  // and still counts as given, which is why extract_dir_given is checked apart from the text.
  // Joined and separate forms override each other, and the last one wins.
  const std::pair<std::vector<const char*>, const char*> cases[] = {
      {{"p", "--sfx-extract-dir=/d"}, "/d"},
      {{"p", "--sfx-extract-dir=a=b c"}, "a=b c"},
      {{"p", "--sfx-extract-dir="}, ""},
      {{"p", "--sfx-extract-dir=/a", "--sfx-extract-dir", "/b"}, "/b"},
      {{"p", "--sfx-extract-dir", "/a", "--sfx-extract-dir=--sfx-info"}, "--sfx-info"},
  };
  for (const auto& [words, dir] : cases) {
    ParseOutcome outcome = parse(words);
    EXPECT_TRUE(outcome.parsed);
    EXPECT_TRUE(outcome.context.extract_dir_given);
    EXPECT_EQ(outcome.context.extract_dir_option, dir);
    EXPECT_EQ(outcome.argument_text, "");
    EXPECT_TRUE(outcome.context.inspections.empty());
  }
  ParseOutcome with_only = parse({"p", "--sfx-extract-only", "--sfx-extract-dir=/x", "-h"});
  EXPECT_TRUE(with_only.parsed);
  EXPECT_TRUE(with_only.context.extract_only);
  EXPECT_EQ(with_only.argument_text, " -h");
}

TEST(ParseCommandLine, InspectionsAreKeptInOrderAndNothingIsPassedOn) {
  // One inspection anywhere drops every word meant for the command, even -h, which stands before
  // the first of them, and the device option with its name. The repeated --sfx-list must stay in
  // the result twice, since order and repeats decide what is shown.
  ParseOutcome outcome = parse({"p", "-h", "--sfx-list", "x y", "--sfx-info", "--dev", "d",
                                "--sfx-check", "--sfx-help", "--sfx-list"});
  EXPECT_TRUE(outcome.parsed);
  EXPECT_EQ(outcome.context.inspections,
            (std::vector<Inspection>{Inspection::kList, Inspection::kInfo, Inspection::kCheck,
                                     Inspection::kHelp, Inspection::kList}));
  EXPECT_EQ(outcome.argument_text, "");

  // A value stays a value: here the directory is named --sfx-info.
  ParseOutcome value = parse({"p", "--sfx-extract-dir", "--sfx-info"});
  EXPECT_TRUE(value.parsed);
  EXPECT_TRUE(value.context.inspections.empty());
  EXPECT_EQ(value.context.extract_dir_option, "--sfx-info");

  // Extract-only without a directory is no fault when nothing is extracted.
  ParseOutcome only = parse({"p", "--sfx-extract-only", "--sfx-info"});
  EXPECT_TRUE(only.parsed);
  EXPECT_EQ(only.errors, "");
}

TEST(ParseCommandLine, DeviceNameIsQuotedAndStillExamined) {
  // device_text keeps the last device only and always spells the option -d, though --dev was
  // typed. argument_text keeps both devices and the spelling used.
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
  // Messages are compared whole, so a second one would fail the case: with --sfx-extract-onyl and
  // --sfx-bogus on one line, only the first is named. The last case shows that an inspection does
  // not excuse an option that lacks its value.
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
      // Every --sfx- word is the launcher's; a mistyped one is never passed on.
      {{"p", "x", "--sfx-extract-onyl", "--sfx-bogus"},
       "-E- Unknown launcher option --sfx-extract-onyl; did you mean --sfx-extract-only? "
       "--sfx-help lists them\n"},
      {{"p", "--sfx-bogus"}, "-E- Unknown launcher option --sfx-bogus; --sfx-help lists them\n"},
      {{"p", "--sfx-"}, "-E- Unknown launcher option --sfx-; --sfx-help lists them\n"},
      {{"p", "--sfx-info=x"},
       "-E- Unknown launcher option --sfx-info=x; did you mean --sfx-info? --sfx-help lists "
       "them\n"},
      {{"p", "--sfx-extract-dir-x"},
       "-E- Unknown launcher option --sfx-extract-dir-x; did you mean --sfx-extract-dir? "
       "--sfx-help lists them\n"},
      // A device name is examined as a word of its own.
      {{"p", "-d", "--sfx-x"}, "-E- Unknown launcher option --sfx-x; --sfx-help lists them\n"},
      {{"p", "--sfx-info", "--sfx-extract-dir"},
       "-E- Destination directory not specified with --sfx-extract-dir option\n"},
  };
  for (const Case& c : cases) {
    ParseOutcome outcome = parse(c.words);
    EXPECT_FALSE(outcome.parsed);
    EXPECT_EQ(outcome.errors, c.message);
  }
}

// Dashes, "sfx" in any case and '-' or '_': the launcher's word, however
// mistyped, and never one for the command, which would run with it.
TEST(ParseCommandLine, RefusesNearMissesOfItsOptionsNamingTheNearest) {
  // The second member is the option to be suggested, or null where none is close enough. Letter
  // case, '_' for '-' and the number of dashes do not hinder a match, nor does a small slip such
  // as "chek" or "hlep". A value joined by '=' is left out of the suggestion.
  const std::pair<const char*, const char*> cases[] = {
      {"-sfx-check", "--sfx-check"},
      {"---sfx-check", "--sfx-check"},
      {"--sfx_check", "--sfx-check"},
      {"--SFX-CHECK", "--sfx-check"},
      {"-Sfx_Info", "--sfx-info"},
      {"--sfx-chek", "--sfx-check"},
      {"--sfx-lst", "--sfx-list"},
      {"--sfx-hlep", "--sfx-help"},
      {"--sfx-no_pause", "--sfx-no-pause"},
      {"--SFX-EXTRACT-ONLY", "--sfx-extract-only"},
      {"-sfx-extract-dir", "--sfx-extract-dir"},
      {"--sfx_extract_dir=/d", "--sfx-extract-dir"},
      {"--SFX-EXTRACT-DIR=/d", "--sfx-extract-dir"},
      {"--sfx-", nullptr},
      {"-sfx_", nullptr},
      {"--sfx-bogus", nullptr},
      {"-SFX-x", nullptr},
  };
  for (const auto& [word, nearest] : cases) {
    // The word stands between two ordinary ones, so it has to be refused in the middle of a line.
    // The x after it would be the directory if -sfx-extract-dir were taken for the real option.
    ParseOutcome outcome = parse({"p", "-u", word, "x"});
    EXPECT_FALSE(outcome.parsed) << word;
    // The null test comes first because a std::string must not be built from a null pointer.
    // Without a suggestion the message goes straight on to "--sfx-help lists them".
    std::string hint = nearest == nullptr ? "" : std::string("did you mean ") + nearest + "? ";
    EXPECT_EQ(outcome.errors,
              std::string("-E- Unknown launcher option ") + word + "; " + hint +
                  "--sfx-help lists them\n");
    EXPECT_TRUE(outcome.context.inspections.empty()) << word;
    // A close match is only suggested, never acted on: --SFX-EXTRACT-DIR=/d must not set the
    // directory.
    EXPECT_FALSE(outcome.context.extract_dir_given) << word;
  }
}

// The word is the user's; a control character in it reaches the terminal
// escaped.
TEST(ParseCommandLine, ARefusedWordIsShownEscaped) {
  // The word holds an escape byte, a newline and the byte 0xff. Each must come out as a backslash,
  // an x and two lower-case hex digits, so the newline reads \x0a and the message stays on one
  // line.
  ParseOutcome outcome = parse({"p", "--sfx-\x1b[2J\n\xff"});
  EXPECT_FALSE(outcome.parsed);
  EXPECT_EQ(outcome.errors,
            "-E- Unknown launcher option --sfx-\\x1b[2J\\x0a\\xff; --sfx-help lists them\n");
}

TEST(ProgramNameFromPath, DropsDirectoriesAndTheLastExtension) {
  // Both '/' and '\' end a directory, and whichever comes last counts. The name is then cut at its
  // last dot, so "a.b.c" gives "a.b" and ".." gives ".". When that dot is the first character,
  // only the dot goes: ".tool" gives "tool", not an empty name.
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

  // Without the extract-only lines the section keeps its heading and the blank lines around it.
  OutputCapture short_form(1);
  print_launcher_help(false);
  EXPECT_EQ(short_form.text(),
            "\n"
            "LODRIN OPTIONS\n"
            "        --sfx-extract-dir <dir>       : Use <dir> for temporary files during "
            "execution\n"
            "\n");
}

TEST(PrintAllLauncherOptions, PrintsTheSectionAsItIsThenTheOtherOptions) {
  // Starts without a blank line of its own because the section printed before it already ends with
  // one.
  const std::string others =
      "        --sfx-extract-dir=<dir>       : The same as --sfx-extract-dir <dir>\n"
      "        --sfx-no-pause                : Accepted; has no effect\n"
      "        --sfx-info                    : Show the stored commands and the attachment\n"
      "        --sfx-list                    : List the entries; mark those not written as\n"
      "                                        stored\n"
      "        --sfx-check                   : Read and check every entry in memory; write\n"
      "                                        nothing\n"
      "        --sfx-help                    : Show these options\n"
      "\n"
      "        These four extract nothing, run nothing and pass no word on; several\n"
      "        are answered in the order given. Any other word that begins with\n"
      "        dashes, sfx and - or _, in any letter case (-sfx-info, --SFX_LIST),\n"
      "        is refused.\n"
      "\n";
  // The expected text is built from what print_launcher_help really prints, so this test pins the
  // order and the added lines, while the section's own wording is pinned by the test above. The
  // added lines must not change with the flag.
  for (bool lists_extract_only : {true, false}) {
    OutputCapture section(1);
    print_launcher_help(lists_extract_only);
    std::string expected = section.text() + others;
    OutputCapture all(1);
    print_all_launcher_options(lists_extract_only);
    EXPECT_EQ(all.text(), expected);
  }
}

// Each character of text against a shape: '9' a digit, '_' a digit or a
// blank, 'x' a hex digit, anything else itself.
bool has_shape(const std::string& text, const std::string& shape) {
  // Equal lengths let one index serve both strings, and make trailing text a mismatch.
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // The <cctype> functions are undefined for negative values, which a plain char above 0x7f can
    // have.
    unsigned char c = text[i];
    // The first matching branch decides, so a shape cannot ask for a literal '9', '_' or 'x'. Hex
    // digits must be lower case: 'a' fits an 'x', 'A' does not.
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
  // LODRIN_SUITE_VERSION has to be a string literal, since it is joined to its neighbours at
  // compile time.
  const std::string head = "Lodrin 1.0, kez " LODRIN_SUITE_VERSION ", built on ";
  // An assertion that ends the test, because substr below throws when its start lies beyond the
  // end of a shorter line.
  ASSERT_EQ(line.substr(0, head.size()), head) << line;
  std::string month = line.substr(head.size(), 3);
  EXPECT_NE(std::strstr("JanFebMarAprMayJunJulAugSepOctNovDec", month.c_str()), nullptr) << line;
  // The part after the month varies with the build. "_9" takes a day padded with a blank, such as
  // " 7", as well as "17"; the newline in the shape means that nothing may follow the seven hash
  // digits.
  EXPECT_TRUE(has_shape(line.substr(head.size() + 3),
                        " _9 9999, 99:99:99. Git SHA Hash: xxxxxxx\n"))
      << line;
}

}  // namespace
