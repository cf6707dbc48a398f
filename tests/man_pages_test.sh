#!/bin/sh
# Renders the manual pages with every warning on, and checks that each long
# option of the generator's --help is described in its page.
#   man_pages_test.sh BUILD_DIR
set -eu
build_dir=$1
fail() { echo "man page test failed: $*" >&2; exit 1; }

for page in "$build_dir/man/lodrin.1" "$build_dir/man/vevo_daver_adu.1"; do
  warnings=$(groff -ww -man -z "$page" 2>&1) || fail "groff cannot render $page"
  [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 > /dev/null) ||
    fail "man cannot render $page"
  [ -z "$warnings" ] || fail "man warns about $page: $warnings"
done

rendered=$(LC_ALL=C MANWIDTH=200 man -l "$build_dir/man/vevo_daver_adu.1" 2>/dev/null)
for option in $("$build_dir/vevo_daver_adu" --help | grep -o -- '--[a-z-]*' | sort -u); do
  printf '%s\n' "$rendered" | grep -q -- "$option" || fail "vevo_daver_adu(1) lacks $option"
done
echo "man page test passed"
