// vevo_daver_adu: makes a package from a launcher, an attachment and the
// stored commands, or seals one anew, or shows how an existing package is
// laid out, or checks that the launcher would unpack all of it.
#include <cstdio>

#include "tools/generator_messages.h"
#include "tools/generator_options.h"
#include "tools/inspect_mode.h"
#include "tools/make_mode.h"
#include "tools/seal_mode.h"
#include "tools/verify_mode.h"

namespace {

constexpr int kFailure = 1;
constexpr int kUsageError = 2;

bool run_mode(GeneratorCommandLine& line) {
  switch (line.mode) {
    case GeneratorMode::kHelp: print_generator_help(stdout); return true;
    case GeneratorMode::kVersion:
      // Built with the launcher beside it, from the same sources.
      std::printf("%s %s (lodrin %s)\n", kGeneratorName, LODRIN_SUITE_VERSION,
                  LODRIN_SUITE_VERSION);
      return true;
    case GeneratorMode::kInspect: return inspect_package(line.package_path, stderr);
    case GeneratorMode::kVerify:
      return verify_with_key(line.package_path, line.key, stdout, stderr);
    case GeneratorMode::kSeal:
      return seal_anew(line.package_path, line.signing, line.unsign, stderr);
    case GeneratorMode::kMake: return make_package(line.make, line.signing, stderr);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  GeneratorCommandLine line = parse_generator_options(argc, argv, stderr);
  if (!line.usage_fits) return kUsageError;
  return run_mode(line) ? 0 : kFailure;
}
