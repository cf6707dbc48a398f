/*
 * Turns the command line into one settled request in two passes. The first takes the words one at
 * a time, stores their values and notes which were given, refusing only what is wrong with a
 * single word. The second looks at the whole set, refuses combinations that do not fit and picks
 * the mode, so options may come in whatever order. Each refusal prints a usage message and returns
 * false up the chain, so the first problem found ends the parsing.
 */
#include "tools/generator_options.h"

#include <getopt.h>
#include <limits.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/generator_messages.h"

namespace {

// Long options without a short form.
enum : int {
  // Starts above every character code, so that a long-only option can never be mistaken for a
  // letter; is_make_option relies on this bound too.
  kSignOption = 0x100,
  kPasswordFdOption,
  kTrustedCommentOption,
  kSealOption,
  kKeyOption,
  kKeyTextOption,
  kUnsignOption,
  kCompressionOption,
  kLevelOption,
};

// With a null flag, getopt_long returns the last column. V, D, P, A and v are only codes here:
// they are not in the short option string of read_words, so -V is an unknown option while --verify
// works. The row of zeros ends the table.
const option kLongOptions[] = {
    {"launcher", required_argument, nullptr, 'l'},
    {"attach", required_argument, nullptr, 'a'},
    {"command", required_argument, nullptr, 'c'},
    {"extra-tool-command", required_argument, nullptr, 'e'},
    {"trailing-bytes", required_argument, nullptr, 't'},
    {"output", required_argument, nullptr, 'o'},
    {"inspect", required_argument, nullptr, 'i'},
    {"verify", required_argument, nullptr, 'V'},
    {"allow-dropped-entries", no_argument, nullptr, 'D'},
    {"allow-unknown-placeholders", no_argument, nullptr, 'P'},
    {"arch", required_argument, nullptr, 'A'},
    {"sign", required_argument, nullptr, kSignOption},
    {"password-fd", required_argument, nullptr, kPasswordFdOption},
    {"trusted-comment", required_argument, nullptr, kTrustedCommentOption},
    {"seal", required_argument, nullptr, kSealOption},
    {"key", required_argument, nullptr, kKeyOption},
    {"key-text", required_argument, nullptr, kKeyTextOption},
    {"unsign", no_argument, nullptr, kUnsignOption},
    {"compression", required_argument, nullptr, kCompressionOption},
    {"level", required_argument, nullptr, kLevelOption},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0}};

// The short forms of the options that make a package, and the long-only
// ones.
constexpr char kMakeOptions[] = "lacteoDAP";
// A new option that makes a package must be listed here or in kMakeOptions. Otherwise read_words
// hands it to take_other_option, whose switch passes over a code it does not know, and the checks
// against --seal, --inspect and --verify miss it.
constexpr int kLongMakeOptions[] = {kCompressionOption, kLevelOption};

bool is_make_option(int option_char) {
  for (int long_option : kLongMakeOptions) {
    if (option_char == long_option) return true;
  }
  // The bounds come before strchr because it narrows its argument to a char and also matches the
  // closing NUL: 0x100 would become 0 and be found.
  return option_char > 0 && option_char < kSignOption &&
         std::strchr(kMakeOptions, option_char) != nullptr;
}

// The words as given, before the mode is chosen from them.
struct GivenOptions {
  // The flags stand beside the values because an empty value is still a given one: --command ""
  // counts as a command, and --inspect "" still asks for that mode.
  bool help = false;
  bool version = false;
  bool make_option_given = false;
  bool has_command = false;
  bool level_given = false;
  bool password_fd_given = false;
  bool seal_requested = false;
  bool inspect_requested = false;
  bool verify_requested = false;
  std::string seal_path;
  std::string inspect_path;
  std::string verify_path;
  // Values go straight into the result while the words are read; its mode and package_path are
  // filled in only by choose_mode.
  GeneratorCommandLine line;
};

// Returns false so that a check can report and fail in one statement.
bool usage_error(const std::string& message, FILE* messages) {
  std::fprintf(messages, "%s: %s\nTry '%s --help' for more information.\n", kGeneratorName,
               message.c_str(), kGeneratorName);
  return false;
}

// Takes the whole text or nothing: "9x" leaves end at the x, and "" leaves it at the start. A
// negative number passes, so that settle_level can refuse it with the method's range in the
// message. level is untouched on false.
bool read_level(const char* text, int& level) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < INT_MIN || value > INT_MAX) {
    return false;
  }
  level = static_cast<int>(value);
  return true;
}

bool read_descriptor_number(const char* text, int& fd) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  // Unlike a level, a negative number is refused at once, as no descriptor has one.
  if (errno != 0 || end == text || *end != '\0' || value < 0 || value > INT_MAX) return false;
  fd = static_cast<int>(value);
  return true;
}

// One of kMakeOptions with its value; false after the usage error.
bool take_make_option(int option_char, const char* value, GivenOptions& given, FILE* messages) {
  MakeRequest& make = given.line.make;
  // Set before the value is looked at, whichever option it is; this one flag is what keeps making
  // options out of the other modes.
  given.make_option_given = true;
  switch (option_char) {
    case 'l': make.launcher_path = value; break;
    case 'a': make.attachment_path = value; break;
    case 'c': make.contents.command_template = value; given.has_command = true; break;
    case 'e':
      // An empty command is still an extra tool, which is why the flag is set apart from the text.
      make.contents.extra_tool_command = value;
      make.contents.has_extra_tool = true;
      break;
    case 't': make.contents.trailing_bytes = value; break;
    case 'o': make.output_path = value; break;
    case 'D': make.allow_dropped_entries = true; break;
    case 'P': make.allow_unknown_placeholders = true; break;
    case kCompressionOption:
      make.compression_given = true;
      // Only the method changes here. The level is left for settle_level, since --level may come
      // before or after this option.
      if (!find_compression(value, make.zip_settings.compression.method)) {
        return usage_error(std::string("unknown compression ") + value +
                               " (known: deflate, zstd, store)",
                           messages);
      }
      break;
    case kLevelOption:
      make.compression_given = true;
      given.level_given = true;
      if (!read_level(value, make.zip_settings.compression.level)) {
        return usage_error(std::string("--level takes a whole number, not ") + value, messages);
      }
      break;
    case 'A':
      make.architecture = find_architecture(value);
      if (make.architecture == nullptr) {
        return usage_error(std::string("unknown architecture ") + value + " (known: " +
                               supported_architecture_names() + ")",
                           messages);
      }
      break;
  }
  return true;
}

// The options of sealing, signing and reading a package; false after the
// usage error.
bool take_other_option(int option_char, const char* value, GivenOptions& given, FILE* messages) {
  GeneratorCommandLine& line = given.line;
  switch (option_char) {
    case 'i': given.inspect_path = value; given.inspect_requested = true; break;
    case 'V': given.verify_path = value; given.verify_requested = true; break;
    case kSignOption: line.signing.secret_key_path = value; break;
    case kPasswordFdOption:
      if (!read_descriptor_number(value, line.signing.password_fd)) {
        return usage_error(std::string("--password-fd takes a descriptor number, not ") + value,
                           messages);
      }
      given.password_fd_given = true;
      break;
    case kTrustedCommentOption:
      line.signing.trusted_comment = value;
      line.signing.has_trusted_comment = true;
      break;
    case kSealOption: given.seal_path = value; given.seal_requested = true; break;
    case kUnsignOption: line.unsign = true; break;
    case kKeyOption: line.key.public_key_path = value; break;
    case kKeyTextOption:
      line.key.public_key_text = value;
      line.key.has_public_key_text = true;
      break;
    case 'h': given.help = true; break;
    case 'v': given.version = true; break;
  }
  return true;
}

bool read_words(int argc, char** argv, GivenOptions& given, FILE* messages) {
  // Keeps getopt_long from printing messages of its own. The colon that opens the short option
  // string makes a missing value come back as ':' rather than '?', so that the two get different
  // messages.
  opterr = 0;
  int option_char;
  while ((option_char = getopt_long(argc, argv, ":l:a:c:e:t:o:i:h", kLongOptions, nullptr)) !=
         -1) {
    if (option_char == ':') {
      return usage_error(std::string("missing value for ") + argv[optind - 1], messages);
    }
    if (option_char == '?') {
      return usage_error(std::string("unknown option ") + argv[optind - 1], messages);
    }
    bool taken = is_make_option(option_char) ? take_make_option(option_char, optarg, given, messages)
                                : take_other_option(option_char, optarg, given, messages);
    if (!taken) return false;
  }
  // getopt_long moves words that are not options behind the others, so what is left from optind on
  // belongs to no option, and the first such word is named.
  if (optind < argc) {
    return usage_error(std::string("unexpected argument ") + argv[optind], messages);
  }
  return true;
}

// True also for a password descriptor or trusted comment without a key, so that check_seal_options
// can catch them. Once its first check has passed, true means that --sign was given.
bool signing_requested(const GivenOptions& given) {
  return !given.line.signing.secret_key_path.empty() || given.password_fd_given ||
         given.line.signing.has_trusted_comment;
}

// The options of sealing and checking seals, whatever the mode.
bool check_seal_options(const GivenOptions& given, FILE* messages) {
  const KeyRequest& key = given.line.key;
  // Worked out from the flags, since no mode has been chosen yet when these checks run.
  const bool reads_package = given.inspect_requested || given.verify_requested;
  if (given.line.signing.secret_key_path.empty() && signing_requested(given)) {
    return usage_error("--password-fd and --trusted-comment go with --sign", messages);
  }
  const bool key_given = !key.public_key_path.empty() || key.has_public_key_text;
  if (key_given && !given.verify_requested) {
    return usage_error("--key and --key-text go with --verify", messages);
  }
  if (!key.public_key_path.empty() && key.has_public_key_text) {
    return usage_error("--key and --key-text cannot be given together", messages);
  }
  if (given.seal_requested && reads_package) {
    return usage_error("--seal cannot be given with --inspect or --verify", messages);
  }
  if (signing_requested(given) && reads_package) {
    return usage_error("--sign goes with making or sealing a package", messages);
  }
  // The make options are refused as a group here, so choose_mode can settle on sealing without
  // looking at them again.
  if (given.seal_requested && given.make_option_given) {
    return usage_error("--seal takes no other option but --sign, --password-fd, "
                       "--trusted-comment and --unsign",
                       messages);
  }
  // A lone --unsign fails on the first half of the condition, --seal with both --unsign and --sign
  // on the second.
  if (given.line.unsign && (!given.seal_requested || signing_requested(given))) {
    return usage_error("--unsign goes with --seal, without --sign", messages);
  }
  return true;
}

// --inspect and --verify read a package and take nothing else.
bool check_read_options(const GivenOptions& given, FILE* messages) {
  if (given.inspect_requested && given.verify_requested) {
    return usage_error("--inspect and --verify cannot be given together", messages);
  }
  // The caller comes here only when one of the two was given, so not --inspect means --verify.
  const char* mode = given.inspect_requested ? "--inspect" : "--verify";
  // Only the make options are left to refuse: check_seal_options has already dealt with sealing,
  // signing and misplaced keys.
  if (given.make_option_given) {
    return usage_error(std::string(mode) + " takes no other option", messages);
  }
  return true;
}

// The level given, within the method's range, or the method's default.
bool settle_level(GivenOptions& given, FILE* messages) {
  CompressionChoice& choice = given.line.make.zip_settings.compression;
  const std::string name = compression_name(choice.method);
  const LevelRange range = level_range(choice.method);
  if (!given.level_given) {
    // Replaces the 9 that CompressionChoice starts with, which is deflate's default alone:
    // --compression zstd without a level gets 16.
    choice.level = default_level(choice.method);
  } else if (choice.method == Compression::kStore) {
    // Store's range is 0 to 0, so without this branch --level 0 would pass as if it were a choice.
    return usage_error("--compression store takes no --level", messages);
  } else if (choice.level < range.least || choice.level > range.most) {
    // The method is final by now, so --level 12 is refused for deflate, whose most is 9, and
    // accepted for zstd, whose most is 19.
    return usage_error("--level for " + name + " is " + std::to_string(range.least) + " to " +
                           std::to_string(range.most) + ", not " + std::to_string(choice.level),
                       messages);
  }
  return true;
}

// An empty path counts as missing for --attach and --output, while the command is judged by its
// flag and may be empty. given is not const because settle_level writes the level into it.
bool check_make_options(GivenOptions& given, FILE* messages) {
  const MakeRequest& make = given.line.make;
  if (make.attachment_path.empty()) return usage_error("--attach is required", messages);
  if (!given.has_command) return usage_error("--command is required", messages);
  if (make.output_path.empty()) return usage_error("--output is required", messages);
  return settle_level(given, messages);
}

// The mode the words ask for, in the order in which they are looked at:
// help and version before any check of how the others fit.
bool choose_mode(GivenOptions& given, FILE* messages) {
  GeneratorCommandLine& line = given.line;
  // Help wins when both are given. A word that read_words refuses still fails first, so --help
  // with an unknown option is a usage error.
  if (given.help || given.version) {
    line.mode = given.help ? GeneratorMode::kHelp : GeneratorMode::kVersion;
    return true;
  }
  // Runs before the mode is picked, because the options it checks can be misplaced in each of the
  // modes below.
  if (!check_seal_options(given, messages)) return false;
  if (given.inspect_requested || given.verify_requested) {
    if (!check_read_options(given, messages)) return false;
    line.mode = given.inspect_requested ? GeneratorMode::kInspect : GeneratorMode::kVerify;
    line.package_path = given.inspect_requested ? given.inspect_path : given.verify_path;
    return true;
  }
  if (given.seal_requested) {
    line.mode = GeneratorMode::kSeal;
    line.package_path = given.seal_path;
    return true;
  }
  // Making a package is what remains when no other mode was asked for, so an empty command line
  // ends in the message that --attach is required.
  line.mode = GeneratorMode::kMake;
  return check_make_options(given, messages);
}

}  // namespace

GeneratorCommandLine parse_generator_options(int argc, char** argv, FILE* messages) {
  GivenOptions given;
  if (!read_words(argc, argv, given, messages) || !choose_mode(given, messages)) {
    // A fresh object, so that nothing from a half-read command line reaches the caller; usage_fits
    // is set only once both passes have succeeded.
    return GeneratorCommandLine();
  }
  given.line.usage_fits = true;
  return given.line;
}
