#!/bin/sh
# Installs the build under a scratch prefix and makes a package there with
# the generator's default launcher: the installed lodrin beside it.
#   install_test.sh BUILD_DIR PAYLOAD_DIR
set -eu
build_dir=$1
payload=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build_dir" --prefix "$scratch/prefix" > /dev/null
"$scratch/prefix/bin/vevo_daver_adu" --attach "$payload" --command 'rudorovadurer %argv%' \
  --output "$scratch/pkg.bin"
cmp -n "$(stat -c %s "$scratch/prefix/bin/lodrin")" "$scratch/prefix/bin/lodrin" "$scratch/pkg.bin"
cd "$scratch"
./pkg.bin installed < /dev/null | grep -qx '  \[installed\]'
echo "install test passed"
