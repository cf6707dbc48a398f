#!/bin/sh
# Renders the manual pages, as they stand in the source tree, with every
# warning on; checks that no @VARIABLE@ is left in them, that the build
# installs them unchanged, and that each long option of the generator's
# --help is described in its page.
#   man_pages_test.sh SOURCE_DIR BUILD_DIR
set -eu
source_dir=$1
build_dir=$2
fail() { echo "man page test failed: $*" >&2; exit 1; }

for name in lodrin.1 vevo_daver_adu.1; do
  page=$source_dir/man/$name
  warnings=$(groff -ww -man -z "$page" 2>&1) || fail "groff cannot render $page"
  [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 > /dev/null) ||
    fail "man cannot render $page"
  [ -z "$warnings" ] || fail "man warns about $page: $warnings"
  at_signs=$(LC_ALL=C MANWIDTH=80 man -l "$page" 2>/dev/null | grep -n '@') &&
    fail "man -l $page shows an @: $at_signs"
  gzip -dc "$build_dir/man/$name.gz" | cmp -s - "$page" ||
    fail "$build_dir/man/$name.gz is not $page"
done

rendered=$(LC_ALL=C MANWIDTH=200 man -l "$source_dir/man/vevo_daver_adu.1" 2>/dev/null)
for option in $("$build_dir/vevo_daver_adu" --help | grep -o -- '--[a-z-]*' | sort -u); do
  printf '%s\n' "$rendered" | grep -q -- "$option" || fail "vevo_daver_adu(1) lacks $option"
done
echo "man page test passed"
