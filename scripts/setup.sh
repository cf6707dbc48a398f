#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks, then configures and builds.
#   scripts/setup.sh [build-dir]      (default: build)
# LODRIN_FUZZ=1 also installs clang and its fuzzing runtime.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make pkg-config libminizip-dev zlib1g-dev libdeflate-dev libgtest-dev zip unzip python3 git)
if [ "${LODRIN_FUZZ:-0}" = 1 ]; then packages+=(clang libclang-rt-14-dev); fi
# groff-base and man-db render the manual pages in the tests; dpkg-dev lets
# cpack find the Debian package's dependencies.
packages+=(groff-base man-db dpkg-dev)

scripts/install_packages.sh "${packages[@]}"

build_dir=${1:-build}
cmake -S . -B "$build_dir" ${LODRIN_CMAKE_ARGS:-}
cmake --build "$build_dir" -j "$(nproc)"
