#!/bin/sh
# Makes the Debian package with cpack into a scratch directory and checks
# its file name, contents and control fields.
#   deb_package_test.sh BUILD_DIR VERSION BUILD_TYPE AARCH64_BUILT(ON|OFF)
set -eu
build_dir=$1
version=$2
build_type=$(printf '%s' "$3" | tr '[:upper:]' '[:lower:]')
aarch64_built=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "deb package test failed: $*" >&2; exit 1; }

cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$scratch" > "$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb="$scratch/lodrin_${version}_amd64.deb"
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$scratch")"

dpkg-deb -c "$deb" | awk '{ print $1, $6 }' | grep -v '/$' | sort > "$scratch/contents"
sort > "$scratch/expected" <<CONTENTS
-rwxr-xr-x ./usr/bin/lodrin
-rwxr-xr-x ./usr/bin/vevo_daver_adu
-rw-r--r-- ./usr/lib/cmake/lodrin/LodrinAddPackage.cmake
-rw-r--r-- ./usr/lib/cmake/lodrin/lodrinConfig.cmake
-rw-r--r-- ./usr/lib/cmake/lodrin/lodrinConfigVersion.cmake
-rw-r--r-- ./usr/lib/cmake/lodrin/lodrinTargets-${build_type:-noconfig}.cmake
-rw-r--r-- ./usr/lib/cmake/lodrin/lodrinTargets.cmake
-rw-r--r-- ./usr/share/doc/lodrin/LICENSE
-rw-r--r-- ./usr/share/doc/lodrin/THIRD-PARTY
-rw-r--r-- ./usr/share/doc/lodrin/copyright
-rw-r--r-- ./usr/share/man/man1/lodrin.1.gz
-rw-r--r-- ./usr/share/man/man1/vevo_daver_adu.1.gz
CONTENTS
if [ "$aarch64_built" = ON ]; then
  echo "-rwxr-xr-x ./usr/lib/lodrin/aarch64/lodrin" | sort -o "$scratch/expected" - "$scratch/expected"
fi
diff "$scratch/expected" "$scratch/contents" || fail "unexpected contents"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = lodrin ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
field Description | head -1 | grep -q 'self-extracting launcher' ||
  fail "Description: $(field Description)"
maintainer=$(sed -n 's/^LODRIN_PACKAGE_MAINTAINER:STRING=//p' "$build_dir/CMakeCache.txt")
[ -n "$maintainer" ] && [ "$(field Maintainer)" = "$maintainer" ] ||
  fail "Maintainer: $(field Maintainer), configured: $maintainer"
# The generator's libraries, found by dpkg-shlibdeps; the launcher adds none.
for library in libc6 libstdc++6; do
  field Depends | grep -q "$library" || fail "Depends lacks $library: $(field Depends)"
done

# The packaged programs work from where they were unpacked.
dpkg-deb -x "$deb" "$scratch/root"
# The copyright file: the project's licence, then what the launcher carries.
copyright=$scratch/root/usr/share/doc/lodrin/copyright
head -1 "$copyright" | grep -qx 'MIT License' || fail "copyright does not start with the licence"
for text in 'LGPL-2.1-or-later' 'GCC Runtime Library Exception' 'libdeflate' 'Zlib' 'CC0-1.0'; do
  grep -q "$text" "$copyright" || fail "copyright lacks $text"
done
# The Arm launcher is data for the generator, stripped already: the host's
# strip cannot read it.
arm=$scratch/root/usr/lib/lodrin/aarch64/lodrin
if [ "$aarch64_built" = ON ]; then
  readelf -h "$arm" | grep -q 'Machine: *AArch64' || fail "$arm is no aarch64 program"
  ! readelf -S "$arm" | grep -q '\.symtab' || fail "$arm is not stripped"
fi
mkdir "$scratch/payload"
printf '#!/bin/sh\necho "from the deb: $*"\n' > "$scratch/payload/tool"
chmod 755 "$scratch/payload/tool"
"$scratch/root/usr/bin/vevo_daver_adu" -a "$scratch/payload" -c 'tool %argv%' \
  -o "$scratch/pkg.bin"
(cd "$scratch" && ./pkg.bin packaged < /dev/null) | grep -qx 'from the deb: packaged' ||
  fail "the packaged tools make no working package"
echo "deb package test passed"
