#!/bin/sh
# Launchers older than Zstandard entries (commits badb3b9 and 29fddc1) fail
# a package of them as they fail any method they do not know: the zip
# library's refusal, their failure line, exit status 252, and no command
# run. The generator
# refuses to make such a package around them; one is made here around an
# old launcher with a methods record appended to its image, which claims
# what it cannot do.
#   old_launcher_zstd_test.sh SOURCE_DIR BUILD_DIR
# The old launchers are built from the history into BUILD_DIR once and kept
# there (build_old_launcher.sh; old_launcher_test.sh shares badb3b9's);
# without that history, or with a launcher of this build that reads no
# Zstandard, the test is skipped (77).
set -eu
source_dir=$1
build_dir=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/payload"
printf '#!/bin/sh\ntouch "%s/ran"\necho ran\n' "$work" >"$work/payload/tool"
chmod 755 "$work/payload/tool"

if ! "$build_dir/vevo_daver_adu" --attach "$work/payload" --command 'tool %argv%' \
     --compression zstd --output "$work/new.bin" 2>"$work/new.err"; then
  echo "skipped: this build's launcher reads no Zstandard entries:"
  cat "$work/new.err"
  exit 77
fi

# What both print when they meet method 93: the zip library's refusal to
# open an entry of a method it does not know, then the launcher's failure.
expected_out='error -109 with zipfile in unzOpenCurrentFilePassword'
expected_err='-E- No valid attachment found'

for commit in badb3b9 29fddc1; do
  old=$(sh "$(dirname "$0")/build_old_launcher.sh" "$source_dir" "$build_dir" "$commit") ||
    exit $?

  # Refused around the old launcher as it is.
  status=0
  "$build_dir/vevo_daver_adu" --launcher "$old" --attach "$work/payload" \
    --command 'tool %argv%' --compression zstd --output "$work/refused.bin" \
    2>"$work/refused.err" || status=$?
  [ "$status" = 1 ] || { echo "$commit: the generator exited $status"; exit 1; }
  grep -q "^vevo_daver_adu: the launcher .* cannot read Zstandard entries" "$work/refused.err" ||
    { echo "$commit: the generator said:"; cat "$work/refused.err"; exit 1; }
  [ ! -e "$work/refused.bin" ] || { echo "$commit: a package was written"; exit 1; }

  # Made around the old launcher that claims to read them, and run.
  cp "$old" "$work/claims"
  printf 'lodrin reads methods: 0 8 93\0' >>"$work/claims"
  "$build_dir/vevo_daver_adu" --launcher "$work/claims" --attach "$work/payload" \
    --command 'tool %argv%' --compression zstd --output "$work/old.bin"
  status=0
  (cd "$work" && ./old.bin) >"$work/old.out" 2>"$work/old.err" || status=$?
  [ "$status" = 252 ] || { echo "$commit: exit status $status"; cat "$work/old.err"; exit 1; }
  [ "$(cat "$work/old.out")" = "$expected_out" ] ||
    { echo "$commit printed:"; cat "$work/old.out"; exit 1; }
  [ "$(cat "$work/old.err")" = "$expected_err" ] ||
    { echo "$commit said:"; cat "$work/old.err"; exit 1; }
  [ ! -e "$work/ran" ] || { echo "$commit ran the command"; exit 1; }
  echo "the launcher of $commit fails a Zstandard package with 252 and runs nothing"
done
