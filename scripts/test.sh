#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   scripts/test.sh              the normal build, in build/
#   scripts/test.sh --sanitize   everything under ASan and UBSan, in build-sanitize/
#   scripts/test.sh --tsan       everything under ThreadSanitizer (the extractor's threads,
#                                its tests and the end-to-end runs), launcher linked
#                                dynamically, in build-tsan/
#   scripts/test.sh --aarch64    the normal build's test programs again, with packages
#                                made around its aarch64 launcher and run through
#                                qemu-user, which it registers with binfmt_misc for
#                                the whole machine when it is not yet (saying so and
#                                how to undo it); said and skipped where that cannot
#                                be done
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=build
run=()
case "${1:-}" in
  --aarch64)
    scripts/setup.sh build
    launcher=$(realpath build/lib/lodrin/aarch64/lodrin)
    [ -x "$launcher" ] || { echo "no $launcher: the build made no aarch64 launcher" >&2; exit 1; }
    if ! scripts/aarch64_emulation.sh --register "$launcher"; then
      echo "Skipping the aarch64 end-to-end suite" >&2
      exit 0
    fi
    echo "End-to-end suite on aarch64: packages around $launcher, run through qemu-user"
    # qemu-user writes a qemu_*.core file into the working directory of a
    # program that dies by a signal that dumps core.
    ulimit -c 0
    LODRIN_LAUNCHER_UNDER_TEST=$launcher ctest --test-dir build -L runs_packages \
      --output-on-failure -j "$(nproc)"
    exit
    ;;
  --sanitize)
    build_dir=build-sanitize
    # The sanitizer runtimes are shared libraries: the launcher is linked
    # dynamically here. Debug information names the lines in their reports.
    export LODRIN_CMAKE_ARGS="-DLODRIN_SANITIZE=ON -DLODRIN_STANDALONE=OFF \
-DCMAKE_BUILD_TYPE=RelWithDebInfo ${LODRIN_CMAKE_ARGS:-}"
    ;;
  --tsan)
    build_dir=build-tsan
    flag=-fsanitize=thread
    export LODRIN_CMAKE_ARGS="-DLODRIN_STANDALONE=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
      -DCMAKE_C_FLAGS=$flag -DCMAKE_CXX_FLAGS=$flag -DCMAKE_EXE_LINKER_FLAGS=$flag
      -DCMAKE_MODULE_LINKER_FLAGS=$flag ${LODRIN_CMAKE_ARGS:-}"
    export TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}"
    # The sanitizer wants the address space laid out as it expects.
    run=(setarch "$(uname -m)" -R)
    ;;
esac
scripts/setup.sh "$build_dir"
cd "$build_dir"
"${run[@]}" ctest --output-on-failure -j "$(nproc)"
