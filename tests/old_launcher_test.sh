#!/bin/sh
# A launcher built before packages had seals runs a sealed package as it
# runs any other: it steps over the seal as bytes behind the trailer.
#   old_launcher_test.sh SOURCE_DIR BUILD_DIR
# The launcher of commit badb3b9 is built from the history into BUILD_DIR
# once and kept there (build_old_launcher.sh); without that history the
# test is skipped (77).
set -eu
source_dir=$1
build_dir=$2
commit=badb3b9
old=$(sh "$(dirname "$0")/build_old_launcher.sh" "$source_dir" "$build_dir" "$commit") ||
  exit $?

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/payload"
printf '#!/bin/sh\necho "tool: $# args: $*"\nexit 7\n' >"$work/payload/tool"
chmod 755 "$work/payload/tool"
"$build_dir/vevo_daver_adu" --launcher "$old" --attach "$work/payload" \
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
