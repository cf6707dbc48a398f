// vevo_daver_adu: makes a package from a launcher, an attachment and the
// stored commands, or shows how an existing package is laid out, or checks
// that the launcher would unpack all of it.
#include <getopt.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <string>
#include <vector>

#include "base/printable_text.h"
#include "launcher/entry_listing.h"
#include "launcher/package_inspection.h"
#include "package/launcher_architecture.h"
#include "package/launcher_version.h"
#include "tools/archive_listing.h"
#include "tools/attachment_checks.h"
#include "tools/directory_zipper.h"
#include "tools/entry_checks.h"
#include "tools/generator_messages.h"
#include "tools/nameless_files.h"
#include "tools/package_inspector.h"
#include "tools/package_sealer.h"
#include "tools/package_verifier.h"
#include "tools/package_writer.h"
#include "tools/password_input.h"

namespace {

constexpr int kFailure = 1;
constexpr int kUsageError = 2;
constexpr const char* kProgram = kGeneratorName;

struct GeneratorOptions {
  bool help = false;
  bool version = false;
  bool make_option_given = false;
  bool inspect_requested = false;
  std::string inspect_path;
  bool verify_requested = false;
  std::string verify_path;
  std::string launcher_path;
  const Architecture* architecture = nullptr;  // --arch, when given
  std::string attachment_path;
  bool has_command = false;
  bool allow_dropped_entries = false;
  bool allow_unknown_placeholders = false;
  ZipSettings zip_settings;
  std::string output_path;
  PackageContents contents;
  // Sealing and signing.
  bool seal_requested = false;
  std::string seal_path;
  bool unsign = false;
  std::string secret_key_path;
  int password_fd = -1;
  bool password_fd_given = false;
  bool has_trusted_comment = false;
  std::string trusted_comment;
  std::string public_key_path;
  bool has_public_key_text = false;
  std::string public_key_text;
};

// Long options without a short form.
enum : int {
  kSignOption = 0x100,
  kPasswordFdOption,
  kTrustedCommentOption,
  kSealOption,
  kKeyOption,
  kKeyTextOption,
  kUnsignOption,
};

void print_help() {
  std::printf(
      "Usage: %1$s [--arch ARCH] [--launcher FILE] --attach DIR|ZIP --command TEMPLATE\n"
      "            [--extra-tool-command COMMAND] [--trailing-bytes TEXT]\n"
      "            [--allow-dropped-entries] [--allow-unknown-placeholders]\n"
      "            --output FILE\n"
      "            [--sign SECRET_KEY_FILE [--password-fd N] [--trusted-comment TEXT]]\n"
      "  or:  %1$s --seal PACKAGE [--sign SECRET_KEY_FILE [--password-fd N]\n"
      "            [--trusted-comment TEXT] | --unsign]\n"
      "  or:  %1$s --inspect PACKAGE\n"
      "  or:  %1$s --verify PACKAGE [--key PUBLIC_KEY_FILE | --key-text BASE64]\n"
      "Make a self-extracting package: an unchanged copy of the launcher, then the\n"
      "attachment (a ZIP archive, or a directory zipped here), then the trailer that\n"
      "holds the stored commands. Or show how an existing package is laid out, or\n"
      "check that the launcher would unpack all of it.\n"
      "\n"
      "      --arch ARCH                 make the package for ARCH: x86-64 (also x86_64,\n"
      "                                  amd64) or aarch64 (also arm64); its launcher\n"
      "                                  is the one installed with this program\n"
      "  -l, --launcher FILE             launcher to copy (default: lodrin in the\n"
      "                                  directory of this program, or with --arch\n"
      "                                  lib/lodrin/ARCH/lodrin beside that directory)\n"
      "  -a, --attach DIR|ZIP            the attachment: a ZIP archive as it is, or a\n"
      "                                  directory whose contents are zipped in sorted\n"
      "                                  order with their modes and times\n"
      "  -c, --command TEMPLATE          command template to store (at most 256 bytes)\n"
      "  -e, --extra-tool-command COMMAND\n"
      "                                  extra tool command to store (at most 256 bytes)\n"
      "  -t, --trailing-bytes TEXT       bytes placed behind the archive; they belong to\n"
      "                                  the attachment and are copied out with it\n"
      "      --allow-dropped-entries     store a ZIP whose entries the launcher would not\n"
      "                                  all write, with a warning for each\n"
      "      --allow-unknown-placeholders\n"
      "                                  store a command holding a %%word%% that is no\n"
      "                                  placeholder, or one left open, with a warning\n"
      "  -o, --output FILE               package to write; written under a temporary\n"
      "                                  name and renamed into place, mode 0755\n"
      "      --sign SECRET_KEY_FILE      sign the package with a minisign secret key: in\n"
      "                                  its seal, and in PACKAGE.minisig beside it over\n"
      "                                  every byte (minisign -Vm PACKAGE checks it); a\n"
      "                                  password is asked for on the terminal\n"
      "      --password-fd N             read the secret key's password from descriptor N\n"
      "      --trusted-comment TEXT      the signature's trusted comment (default:\n"
      "                                  timestamp:SECONDS<tab>file:NAME<tab>hashed)\n"
      "      --seal PACKAGE              seal PACKAGE anew in place, replacing its seal;\n"
      "                                  refused when it changed since it was sealed\n"
      "      --unsign                    with --seal: drop the package's signature, and\n"
      "                                  PACKAGE.minisig\n"
      "  -i, --inspect PACKAGE           print the layout and the attachment's entries\n"
      "                                  of PACKAGE, read as the launcher reads it\n"
      "      --verify PACKAGE            read PACKAGE as the launcher does and decompress\n"
      "                                  every entry in memory: one line per problem,\n"
      "                                  then a summary; exit status 1 on a problem\n"
      "      --key PUBLIC_KEY_FILE       with --verify: the package, and PACKAGE.minisig\n"
      "                                  when it is there, must be signed by this\n"
      "                                  minisign public key\n"
      "      --key-text BASE64           the same, the public key given as text\n"
      "  -h, --help                      print this help and exit\n"
      "      --version                   print the version and exit\n"
      "\n"
      "The first word of TEMPLATE and of COMMAND must name an executable file in\n"
      "the attachment. Placeholders, expanded when the package runs, in TEMPLATE:\n"
      "  %%argv%%            the package's arguments, each quoted for the shell\n"
      "  %%current-dir%%     --current-dir and the caller's directory with a slash and\n"
      "                    a blank, quoted\n"
      "  %%ca-bundle.crt%%   the path of ca-bundle.crt in the extraction directory\n"
      "and in COMMAND:\n"
      "  %%device%%          -d and the device given with -d or --dev, or nothing\n"
      "Any other %%word%% (%%ARGV%%, %%current_dir%%, %%argv left open) refuses the\n"
      "package; a TEMPLATE without %%argv%% gets a warning.\n"
      "\n"
      "A package exits with its command's status, or the last extra tool command's;\n"
      "252 when the launcher itself fails (command line, directories, package,\n"
      "archive); 255 when the extraction directory cannot be entered, or no shell\n"
      "could be started.\n"
      "\n"
      "Exit status: 0 on success, 1 on failure, 2 on wrong usage.\n",
      kProgram);
}

// Whether the words of the command line fit together; kWrong after the
// usage error's message.
enum class Usage { kFits, kWrong };

Usage usage_error(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram,
               message.c_str(), kProgram);
  return Usage::kWrong;
}

// The failure's line on stderr; the exit status.
int failure(const std::string& message) {
  report_failure(stderr, message);
  return kFailure;
}

// The directory of this program, with a slash at the end; empty when it
// cannot be read.
std::string own_directory() {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "";
  std::string path(self, static_cast<size_t>(length));
  return path.substr(0, path.rfind('/') + 1);
}

// The launcher installed with this program for the architecture: the host's
// is lodrin beside it (bin/lodrin); another's is lib/lodrin/ARCH/lodrin below
// the prefix once installed, and in the build tree below the directory that
// holds both programs.
std::vector<std::string> default_launcher_paths(const Architecture* architecture) {
  std::string dir = own_directory();
  if (architecture == nullptr || architecture == host_architecture()) return {dir + "lodrin"};
  std::string below = std::string("lib/lodrin/") + architecture->name + "/lodrin";
  return {dir + "../" + below, dir + below};
}

// Why the launcher at path is no ELF executable for the architecture, or
// nothing when it is one.
std::string launcher_mismatch(const std::string& path, const Architecture& architecture) {
  LauncherImage image = read_package_launcher(path);
  if (image.architecture == &architecture) return "";
  return "the launcher " + path + " is " + image.description + ", not one for " +
         architecture.name;
}

// The launcher to copy: the one named, or the first installed one that can
// be read. False, after the failure's line in messages, when there is
// none, or when the launcher named is for another architecture than the
// one asked for.
bool choose_launcher(const GeneratorOptions& options, std::string& path, FILE* messages) {
  std::vector<std::string> candidates = options.launcher_path.empty()
                                            ? default_launcher_paths(options.architecture)
                                            : std::vector<std::string>{options.launcher_path};
  const std::string name_one = " (name one with --launcher)";
  for (const std::string& candidate : candidates) {
    if (access(candidate.c_str(), R_OK) == 0) {
      path = candidate;
      if (options.architecture == nullptr) return true;
      std::string mismatch = launcher_mismatch(path, *options.architecture);
      return mismatch.empty() || report_failure(messages, mismatch);
    }
  }
  if (candidates.size() == 1) {
    return report_failure(messages, "cannot read the launcher " + candidates.front() + ": " +
                                        std::strerror(errno) + name_one);
  }
  return report_failure(messages, std::string("no launcher for ") + options.architecture->name +
                                      " is installed with this program (looked for " +
                                      candidates[0] + " and " + candidates[1] + ")" + name_one);
}

bool read_descriptor_number(const char* text, int& fd) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0 || value > INT_MAX) return false;
  fd = static_cast<int>(value);
  return true;
}

Usage parse_options(int argc, char** argv, GeneratorOptions& options) {
  static const option kLongOptions[] = {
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
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'v'},
      {nullptr, 0, nullptr, 0}};
  opterr = 0;
  int option_char;
  while ((option_char = getopt_long(argc, argv, ":l:a:c:e:t:o:i:h", kLongOptions, nullptr)) !=
         -1) {
    if (option_char > 0 && option_char < kSignOption &&
        std::strchr("lacteoDAP", option_char) != nullptr) {
      options.make_option_given = true;
    }
    switch (option_char) {
      case 'l': options.launcher_path = optarg; break;
      case 'a': options.attachment_path = optarg; break;
      case 'c': options.contents.command_template = optarg; options.has_command = true; break;
      case 'e':
        options.contents.extra_tool_command = optarg;
        options.contents.has_extra_tool = true;
        break;
      case 't': options.contents.trailing_bytes = optarg; break;
      case 'o': options.output_path = optarg; break;
      case 'D': options.allow_dropped_entries = true; break;
      case 'P': options.allow_unknown_placeholders = true; break;
      case 'i': options.inspect_path = optarg; options.inspect_requested = true; break;
      case 'V': options.verify_path = optarg; options.verify_requested = true; break;
      case 'A':
        options.architecture = find_architecture(optarg);
        if (options.architecture == nullptr) {
          return usage_error(std::string("unknown architecture ") + optarg + " (known: " +
                             supported_architecture_names() + ")");
        }
        break;
      case kSignOption: options.secret_key_path = optarg; break;
      case kPasswordFdOption:
        if (!read_descriptor_number(optarg, options.password_fd)) {
          return usage_error(std::string("--password-fd takes a descriptor number, not ") + optarg);
        }
        options.password_fd_given = true;
        break;
      case kTrustedCommentOption:
        options.trusted_comment = optarg;
        options.has_trusted_comment = true;
        break;
      case kSealOption: options.seal_path = optarg; options.seal_requested = true; break;
      case kUnsignOption: options.unsign = true; break;
      case kKeyOption: options.public_key_path = optarg; break;
      case kKeyTextOption:
        options.public_key_text = optarg;
        options.has_public_key_text = true;
        break;
      case 'h': options.help = true; break;
      case 'v': options.version = true; break;
      case ':': return usage_error(std::string("missing value for ") + argv[optind - 1]);
      default: return usage_error(std::string("unknown option ") + argv[optind - 1]);
    }
  }
  if (optind < argc) return usage_error(std::string("unexpected argument ") + argv[optind]);
  return Usage::kFits;
}

Usage check_make_options(const GeneratorOptions& options) {
  if (options.attachment_path.empty()) return usage_error("--attach is required");
  if (!options.has_command) return usage_error("--command is required");
  if (options.output_path.empty()) return usage_error("--output is required");
  return Usage::kFits;
}

// The package's own --sfx-info and --sfx-list, printed by the same code, for
// a package of any architecture: only its launcher's version line is read
// out of the image instead.
int inspect(const std::string& package_path) {
  InspectedPackage package(package_path, stderr, InspectedPackage::Source::kNamedFile);
  if (!package.read_trailer()) return kFailure;
  std::string launcher_line =
      read_launcher_version_line(package.fd(), package.trailer().attachment_start);
  if (launcher_line.empty()) launcher_line = "no version line in its image (an older launcher)";
  bool described = print_package_info(package, launcher_line);
  bool listed = print_entry_listing(package);
  return described && listed ? 0 : kFailure;
}

int verify(const GeneratorOptions& options) {
  PublicKey key;
  const bool key_given = !options.public_key_path.empty() || options.has_public_key_text;
  if (!options.public_key_path.empty() &&
      !load_public_key_file(options.public_key_path, key, stderr)) {
    return kFailure;
  }
  if (options.has_public_key_text && !parse_public_key(options.public_key_text, key, stderr)) {
    return kFailure;
  }
  return verify_package(options.verify_path, stdout, stderr, key_given ? &key : nullptr)
             ? 0
             : kFailure;
}

bool signing_requested(const GeneratorOptions& options) {
  return !options.secret_key_path.empty() || options.password_fd_given ||
         options.has_trusted_comment;
}

// The options of sealing and checking seals, whatever the mode.
Usage check_seal_options(const GeneratorOptions& options) {
  if (options.secret_key_path.empty() && signing_requested(options)) {
    return usage_error("--password-fd and --trusted-comment go with --sign");
  }
  const bool key_given = !options.public_key_path.empty() || options.has_public_key_text;
  if (key_given && !options.verify_requested) {
    return usage_error("--key and --key-text go with --verify");
  }
  if (!options.public_key_path.empty() && options.has_public_key_text) {
    return usage_error("--key and --key-text cannot be given together");
  }
  if (options.seal_requested && (options.inspect_requested || options.verify_requested)) {
    return usage_error("--seal cannot be given with --inspect or --verify");
  }
  if (signing_requested(options) && (options.inspect_requested || options.verify_requested)) {
    return usage_error("--sign goes with making or sealing a package");
  }
  if (options.seal_requested && options.make_option_given) {
    return usage_error("--seal takes no other option but --sign, --password-fd, "
                       "--trusted-comment and --unsign");
  }
  if (options.unsign && (!options.seal_requested || signing_requested(options))) {
    return usage_error("--unsign goes with --seal, without --sign");
  }
  return Usage::kFits;
}

// The time a signature's default trusted comment gives: SOURCE_DATE_EPOCH
// when it is set, so that two builds give the same bytes; now otherwise.
bool signing_time(long long& seconds, FILE* messages) {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch == nullptr) {
    seconds = static_cast<long long>(std::time(nullptr));
    return true;
  }
  char* end = nullptr;
  errno = 0;
  seconds = std::strtoll(epoch, &end, 10);
  if (errno == 0 && end != epoch && *end == '\0' && seconds >= 0) return true;
  return report_failure(messages,
                        std::string("SOURCE_DATE_EPOCH is not a number of seconds: ") + epoch);
}

std::string file_name_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// How a caller with no terminal gives a protected key's password: a build
// rule that runs the generator knows its own way better than --password-fd,
// and says so in LODRIN_PASSWORD_HINT.
std::string no_terminal_advice() {
  const char* hint = std::getenv("LODRIN_PASSWORD_HINT");
  return hint != nullptr && *hint != '\0' ? hint : kPasswordFdAdvice;
}

// Opens the secret key (asking for its password) and settles the trusted
// comment, before anything is written. False after the failure's message.
bool prepare_signing(const GeneratorOptions& options, const std::string& package_path,
                     SecretKey& key, SealSigning& signing) {
  if (options.secret_key_path.empty()) return true;
  long long seconds = 0;
  if (options.has_trusted_comment) {
    signing.trusted_comment = options.trusted_comment;
  } else if (!signing_time(seconds, stderr)) {
    return false;
  } else {
    signing.trusted_comment = default_trusted_comment(seconds, file_name_of(package_path));
  }
  std::string problem = trusted_comment_problem(signing.trusted_comment);
  if (!problem.empty()) return report_failure(stderr, problem);
  const std::string& key_path = options.secret_key_path;
  const int fd = options.password_fd;
  const std::string advice = no_terminal_advice();
  auto ask_password = [&key_path, fd, &advice](std::string& password, FILE* messages) {
    return read_password(fd, key_path, advice, password, messages);
  };
  if (!load_secret_key(key_path, ask_password, key, stderr)) return false;
  signing.key = &key;
  return true;
}

int seal(const GeneratorOptions& options) {
  SecretKey key;
  SealSigning signing;
  if (!prepare_signing(options, options.seal_path, key, signing)) return kFailure;
  const SignatureDrop drop = options.unsign ? SignatureDrop::kAllowed : SignatureDrop::kRefused;
  return seal_package(options.seal_path, signing, drop, stderr) ? 0 : kFailure;
}

int read_package_only(const GeneratorOptions& options) {
  if (options.inspect_requested && options.verify_requested) {
    usage_error("--inspect and --verify cannot be given together");
    return kUsageError;
  }
  const char* mode = options.inspect_requested ? "--inspect" : "--verify";
  if (options.make_option_given) {
    usage_error(std::string(mode) + " takes no other option");
    return kUsageError;
  }
  return options.inspect_requested ? inspect(options.inspect_path) : verify(options);
}

// The scratch archive is a nameless file beside the output: a run that is
// killed leaves nothing, and the directory being zipped never holds it.
bool open_scratch_zip(const std::string& output_path, int& fd, std::string& zip_path,
                      FILE* messages) {
  fd = open_scratch_file(directory_of(output_path), messages);
  if (fd < 0) return false;
  zip_path = descriptor_path(fd);
  return true;
}

// dir holds path when path, resolved, is dir itself or lies below it.
bool resolved_path_within(const std::string& path, const std::string& dir) {
  char resolved_dir[PATH_MAX], resolved_path[PATH_MAX];
  if (realpath(dir.c_str(), resolved_dir) == nullptr) return false;
  if (realpath(path.c_str(), resolved_path) == nullptr) return false;
  std::string inner = resolved_path, outer = resolved_dir;
  if (outer.back() != '/') outer += '/';
  return inner + '/' == outer || inner.compare(0, outer.size(), outer) == 0;
}

void warn(const std::string& text) { report_warning(stderr, text); }

// Entries the launcher would not write are refused, unless the maker means
// it; what it writes otherwise than meant is named.
bool check_attachment_entries(const GeneratorOptions& options, const std::string& shown_path,
                              const AttachmentEntries& archive) {
  size_t dropped = 0;
  for (const AttachmentEntry& entry : archive.entries) {
    std::string what = "entry " + printable_text(entry.name) + ": ";
    if (entry.verdict.verdict != Verdict::kWritten) {
      ++dropped;
      if (options.allow_dropped_entries) warn(what + entry.reason);
      else std::fprintf(stderr, "%s: %s%s\n", kProgram, what.c_str(), entry.reason.c_str());
    }
    for (const std::string& text : entry_warnings(entry.info, entry.name)) warn(what + text);
  }
  if (dropped == 0 || options.allow_dropped_entries) return true;
  failure("the launcher would not write " + std::to_string(dropped) +
          (dropped == 1 ? " entry of " : " entries of ") + shown_path +
          "; no package written (--allow-dropped-entries writes it anyway)");
  return false;
}

// A command whose program is not in the attachment can never run. Its
// placeholders' refusals came before anything was zipped; their warnings
// come here, with the package.
bool check_commands(const GeneratorOptions& options, const AttachmentEntries& archive) {
  const bool allow = options.allow_unknown_placeholders;
  std::vector<CommandFinding> findings =
      check_stored_command(options.contents.command_template, false, archive.entries, allow);
  if (options.contents.has_extra_tool) {
    for (auto& finding : check_stored_command(options.contents.extra_tool_command, true,
                                              archive.entries, allow)) {
      findings.push_back(std::move(finding));
    }
  }
  bool refused = false;
  for (const auto& finding : findings) {
    if (finding.refuses) failure(finding.text);
    else warn(finding.text);
    refused = refused || finding.refuses;
  }
  return !refused;
}

// A placeholder mistake hands the tool the text instead of the value: it is
// refused before anything is read or zipped, unless the maker means it.
bool refuse_placeholder_mistakes(const GeneratorOptions& options) {
  const bool allow = options.allow_unknown_placeholders;
  std::vector<CommandFinding> findings =
      check_command_placeholders(options.contents.command_template, false, allow);
  if (options.contents.has_extra_tool) {
    for (auto& finding : check_command_placeholders(options.contents.extra_tool_command, true,
                                                    allow)) {
      findings.push_back(std::move(finding));
    }
  }
  size_t refused = 0;
  for (const auto& finding : findings) {
    if (!finding.refuses) continue;
    ++refused;
    std::fprintf(stderr, "%s: %s\n", kProgram, finding.text.c_str());
  }
  if (refused == 0) return true;
  failure((refused == 1 ? std::string("1 text looks like a placeholder but is none")
                        : std::to_string(refused) + " texts look like placeholders but are none") +
          "; no package written (--allow-unknown-placeholders writes it anyway)");
  return false;
}

// The archive as the launcher will read it, before anything is written.
int make_package_from(GeneratorOptions& options, const std::string& archive_path,
                      const std::string& shown_path) {
  AttachmentEntries archive = read_attachment_entries(ArchiveSource{archive_path});
  if (!archive.opened) return failure("not a ZIP archive that can be opened: " + shown_path);
  if (!archive.listed) {
    return failure("the launcher cannot walk the central directory of " + shown_path +
                   " to the end its end record gives, and would write nothing (" +
                   archive.listing_failure + ")");
  }
  if (!check_attachment_entries(options, shown_path, archive) ||
      !check_commands(options, archive)) {
    return kFailure;
  }
  options.contents.archive_path = archive_path;
  return write_package(options.contents, options.output_path, stderr) ? 0 : kFailure;
}

int make_package_from_directory(GeneratorOptions& options) {
  // The package would be zipped into itself.
  if (resolved_path_within(directory_of(options.output_path), options.attachment_path)) {
    return failure("the output " + options.output_path + " lies inside the attached directory " +
                   options.attachment_path + "; write the package elsewhere");
  }
  // A command that cannot run is refused before the tree is compressed.
  std::string refusal = refuse_first_word_in_tree(options.contents.command_template, false,
                                                  options.attachment_path);
  if (refusal.empty() && options.contents.has_extra_tool) {
    refusal = refuse_first_word_in_tree(options.contents.extra_tool_command, true,
                                        options.attachment_path);
  }
  if (!refusal.empty()) return failure(refusal);
  int fd;
  std::string zip_path;
  if (!open_scratch_zip(options.output_path, fd, zip_path, stderr)) return kFailure;
  ZipSettings settings = options.zip_settings;
  settings.most_bytes = UINT32_MAX - options.contents.trailing_bytes.size();
  int result = zip_directory_tree(options.attachment_path, zip_path, stderr, settings)
                   ? make_package_from(options, zip_path, options.attachment_path)
                   : kFailure;
  close(fd);
  return result;
}

// A ZIP archive is stored as it is.
int make_package_from_zip(GeneratorOptions& options) {
  return make_package_from(options, options.attachment_path, options.attachment_path);
}

// SOURCE_DATE_EPOCH, as reproducible builds set it: whole seconds since
// 1970. A value that is not one is refused rather than passed over.
bool read_source_date_epoch(ZipSettings& settings, FILE* messages) {
  const char* value = std::getenv("SOURCE_DATE_EPOCH");
  if (value == nullptr || *value == '\0') return true;
  char* end = nullptr;
  errno = 0;
  long long seconds = std::strtoll(value, &end, 10);
  bool digits_only = std::isdigit(static_cast<unsigned char>(*value)) && *end == '\0';
  if (errno != 0 || !digits_only) {
    return report_failure(
        messages,
        std::string("SOURCE_DATE_EPOCH is not a whole number of seconds since 1970: '") + value +
            "'");
  }
  settings.has_source_date_epoch = true;
  settings.source_date_epoch = static_cast<time_t>(seconds);
  return true;
}

int make(GeneratorOptions& options) {
  // Refuse before anything is written.
  if (!check_package_contents(options.contents, stderr) || !refuse_placeholder_mistakes(options) ||
      !read_source_date_epoch(options.zip_settings, stderr) ||
      !choose_launcher(options, options.contents.launcher_path, stderr)) {
    return kFailure;
  }
  struct stat info;
  if (stat(options.attachment_path.c_str(), &info) != 0) {
    return failure("cannot find the attachment " + options.attachment_path + ": " +
                   std::strerror(errno));
  }
  SecretKey key;
  if (!prepare_signing(options, options.output_path, key, options.contents.signing)) {
    return kFailure;
  }
  if (S_ISDIR(info.st_mode)) return make_package_from_directory(options);
  return make_package_from_zip(options);
}

}  // namespace

int main(int argc, char** argv) {
  GeneratorOptions options;
  if (parse_options(argc, argv, options) == Usage::kWrong) return kUsageError;
  if (options.help) {
    print_help();
    return 0;
  }
  if (options.version) {
    // Built with the launcher beside it, from the same sources.
    std::printf("%s %s (lodrin %s)\n", kProgram, LODRIN_SUITE_VERSION, LODRIN_SUITE_VERSION);
    return 0;
  }
  if (check_seal_options(options) == Usage::kWrong) return kUsageError;
  if (options.inspect_requested || options.verify_requested) return read_package_only(options);
  if (options.seal_requested) return seal(options);
  if (check_make_options(options) == Usage::kWrong) return kUsageError;
  return make(options);
}
