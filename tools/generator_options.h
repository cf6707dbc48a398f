// The generator's command line read into what each mode needs, checked for
// words that do not fit together before anything is read or written.
#pragma once

#include <cstdio>
#include <string>

#include "package/launcher_architecture.h"
#include "tools/directory_zipper.h"
#include "tools/package_writer.h"

// What making a package asks for: the launcher, the attachment, the stored
// commands and where the package goes.
struct MakeRequest {
  std::string launcher_path;                   // empty: the one installed
  const Architecture* architecture = nullptr;  // --arch, when given
  std::string attachment_path;
  bool allow_dropped_entries = false;
  bool allow_unknown_placeholders = false;
  ZipSettings zip_settings;   // its compression settled: the level given or the default
  bool compression_given = false;  // --compression or --level
  std::string output_path;
  PackageContents contents;
};

// How a made or sealed package is signed: not at all without a secret key.
struct SigningRequest {
  std::string secret_key_path;
  int password_fd = -1;  // -1: asked for on the terminal
  bool has_trusted_comment = false;
  std::string trusted_comment;
};

// The key --verify checks signatures with: none, a file or its text.
struct KeyRequest {
  std::string public_key_path;
  bool has_public_key_text = false;
  std::string public_key_text;
};

enum class GeneratorMode { kHelp, kVersion, kMake, kSeal, kInspect, kVerify };

// What the command line asks for. usage_fits is false after the usage
// error's lines in messages; nothing else is filled then.
struct GeneratorCommandLine {
  bool usage_fits = false;
  GeneratorMode mode = GeneratorMode::kMake;
  std::string package_path;  // of --seal, --inspect or --verify
  MakeRequest make;
  SigningRequest signing;
  bool unsign = false;  // --seal drops the signature
  KeyRequest key;
};

GeneratorCommandLine parse_generator_options(int argc, char** argv, FILE* messages);

// The --help text.
void print_generator_help(FILE* out);
