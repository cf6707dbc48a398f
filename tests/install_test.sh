#!/bin/sh
# Installs the build under a scratch prefix and makes a package there with
# the generator's default launcher: the installed lodrin beside it; with
# --arch aarch64, the one installed in lib/lodrin/aarch64/.
#   install_test.sh BUILD_DIR PAYLOAD_DIR AARCH64_BUILT(ON|OFF)
set -eu
build_dir=$1
payload=$2
aarch64_built=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build_dir" --prefix "$scratch/prefix" > /dev/null
# The licence and the notice of what every package carries go with the tools.
docs=$scratch/prefix/share/doc/lodrin
head -1 "$docs/LICENSE" | grep -qx 'MIT License'
grep -q 'LGPL-2.1-or-later' "$docs/THIRD-PARTY"
"$scratch/prefix/bin/vevo_daver_adu" --attach "$payload" --command 'rudorovadurer %argv%' \
  --output "$scratch/pkg.bin"
cmp -n "$(stat -c %s "$scratch/prefix/bin/lodrin")" "$scratch/prefix/bin/lodrin" "$scratch/pkg.bin"
if [ "$aarch64_built" = ON ]; then
  arm=$scratch/prefix/lib/lodrin/aarch64/lodrin
  "$scratch/prefix/bin/vevo_daver_adu" --arch arm64 --attach "$payload" \
    --command 'rudorovadurer %argv%' --output "$scratch/arm.bin"
  cmp -n "$(stat -c %s "$arm")" "$arm" "$scratch/arm.bin"
fi
cd "$scratch"
./pkg.bin installed < /dev/null | grep -qx '  \[installed\]'
echo "install test passed"
