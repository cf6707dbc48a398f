#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   scripts/test.sh              the normal build, in build/
#   scripts/test.sh --sanitize   everything under ASan and UBSan, in build-sanitize/
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=build
if [ "${1:-}" = "--sanitize" ]; then
  build_dir=build-sanitize
  # The sanitizer runtimes are shared libraries: the launcher is linked
  # dynamically here. Debug information names the lines in their reports.
  export LODRIN_CMAKE_ARGS="-DLODRIN_SANITIZE=ON -DLODRIN_STANDALONE=OFF \
-DCMAKE_BUILD_TYPE=RelWithDebInfo ${LODRIN_CMAKE_ARGS:-}"
fi
scripts/setup.sh "$build_dir"
cd "$build_dir"
ctest --output-on-failure -j "$(nproc)"
