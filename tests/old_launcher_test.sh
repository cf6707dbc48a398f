#!/bin/sh
# A launcher built before packages had seals runs a sealed package as it
# runs any other: it steps over the seal as bytes behind the trailer.
#   old_launcher_test.sh SOURCE_DIR BUILD_DIR
# The launcher of commit badb3b9 is built from the history into BUILD_DIR
# once and kept there; without that history the test is skipped (77).
set -eu
source_dir=$1
build_dir=$2
commit=badb3b9
old=$build_dir/old_launcher_$commit

if ! git -C "$source_dir" cat-file -e "$commit^{commit}" 2>/dev/null; then
  echo "skipped: commit $commit is not in the history of $source_dir (a shallow clone?)"
  exit 77
fi
if [ ! -x "$old/build/lodrin" ]; then
  rm -rf "$old"
  mkdir -p "$old/source"
  git -C "$source_dir" archive "$commit" | tar -x -C "$old/source"
  cmake -S "$old/source" -B "$old/build" -DLODRIN_BUILD_TESTS=OFF >"$old/configure.log" 2>&1 ||
    { cat "$old/configure.log"; exit 1; }
  cmake --build "$old/build" --target lodrin -j 2 >"$old/build.log" 2>&1 ||
    { tail -30 "$old/build.log"; exit 1; }
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/payload"
printf '#!/bin/sh\necho "tool: $# args: $*"\nexit 7\n' >"$work/payload/tool"
chmod 755 "$work/payload/tool"
"$build_dir/vevo_daver_adu" --launcher "$old/build/lodrin" --attach "$work/payload" \
  --command 'tool %argv%' --output "$work/old.bin"
tail -c 25 "$work/old.bin" | grep -q '^lodrin seal end [0-9]\{8\}$' || { echo "no seal"; exit 1; }

# The same run, with the seal and with it cut off.
seal_length=$(tail -c 9 "$work/old.bin" | head -c 8 | sed 's/^0*//')
head -c "-$seal_length" "$work/old.bin" >"$work/cut.bin"
chmod 755 "$work/cut.bin"
for package in old.bin cut.bin; do
  status=0
  (cd "$work" && "./$package" one "two words") >"$work/$package.out" 2>"$work/$package.err" ||
    status=$?
  [ "$status" = 7 ] || { echo "$package: exit status $status"; cat "$work/$package.err"; exit 1; }
  [ ! -s "$work/$package.err" ] || { echo "$package wrote to stderr:"; cat "$work/$package.err"; exit 1; }
  [ "$(cat "$work/$package.out")" = "tool: 2 args: one two words" ] ||
    { echo "$package printed:"; cat "$work/$package.out"; exit 1; }
done
echo "the launcher of $commit runs a sealed package unchanged"
