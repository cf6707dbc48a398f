#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks, then configures and builds.
#   scripts/setup.sh [build-dir]      (default: build)
# LODRIN_FUZZ=1 also installs clang and its fuzzing runtime.
# LODRIN_AARCH64=0 leaves out the aarch64 launcher (configured with
# -DLODRIN_AARCH64=OFF) and what building and testing it needs, for those who
# make x86-64 packages only; without it, a build directory gets the aarch64
# launcher again wherever the cross compiler is found.
set -euo pipefail
cd "$(dirname "$0")/.."

# The libraries linked into the launcher, for the host and for every other
# architecture a launcher is built for; libb2 gives it BLAKE2b alone, for
# the package seal; libzstd its Zstandard decoder (the generator's encoder).
launcher_libraries=(libminizip-dev zlib1g-dev libdeflate-dev libzstd-dev libb2-dev)
packages=(cmake g++ make pkg-config "${launcher_libraries[@]}" libgtest-dev zip unzip python3 git)
# libsodium signs and checks seals in the generator; minisign checks them in
# the tests.
packages+=(libsodium-dev minisign)
if [ "${LODRIN_FUZZ:-0}" = 1 ]; then packages+=(clang libclang-rt-14-dev); fi
# groff-base and man-db render the manual pages in the tests; dpkg-dev lets
# cpack find the Debian package's dependencies.
packages+=(groff-base man-db dpkg-dev)

# The aarch64 launcher is cross-built on x86-64: Debian's cross compiler and
# the arm64 libraries; qemu-user-static and binfmt-support run aarch64
# packages in the tests.
aarch64_args=(-U LODRIN_AARCH64)
if [ "${LODRIN_AARCH64:-1}" = 0 ]; then
  aarch64_args=(-DLODRIN_AARCH64=OFF)
elif [ "$(dpkg --print-architecture)" = amd64 ]; then
  packages+=(g++-aarch64-linux-gnu qemu-user-static binfmt-support
             "${launcher_libraries[@]/%/:arm64}")
fi

scripts/install_packages.sh "${packages[@]}"

build_dir=${1:-build}
cmake -S . -B "$build_dir" "${aarch64_args[@]}" ${LODRIN_CMAKE_ARGS:-}
cmake --build "$build_dir" -j "$(nproc)"
