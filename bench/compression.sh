#!/usr/bin/env bash
# Package size and time, Zstandard against deflate, on real binaries: the
# 60 largest shared libraries (over 200 KB) of /usr/lib/x86_64-linux-gnu,
# sorted by name, and the speed benchmark's large payload.
#   bench/compression.sh [build-dir] [rounds] [unpack-rounds]
#                                           (defaults: build, 5, 11)
# Prints, for the corpus, the package size at deflate's level 9 and at zstd
# levels 3, 9, 15 and 19 (and the default) with their ratios to deflate;
# for the large payload, deflate against zstd's default. Then, in rounds
# that alternate the two (the order turns with the round), the median wall
# and CPU times of making the corpus's package (deflate against zstd's
# default level, both on every CPU), of unpacking it (--sfx-extract-dir D
# --sfx-extract-only, at the launcher's own thread budget) and, when bsdtar
# is installed, of the bsdtar stub of bench/speed.sh on the same packages.
# Each step has rounds of its own, each timed run after a sync: a run timed
# while the kernel still writes back what the step before wrote (a made
# package, an unpacked tree) pays for that writing too.
# Needs python3 and GNU time; about 1 GB in ${TMPDIR:-/tmp}.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/built_programs.sh "${1:-build}"
rounds=${2:-5}
unpack_rounds=${3:-11}
default_level=$("$generator" --help | sed -n 's/.*zstd 1-19 (default \([0-9]*\)).*/\1/p')
[ -n "$default_level" ] || { echo "no zstd default level in --help" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lodrin_compression_XXXXXX")
trap 'rm -rf "$work"' EXIT

# The corpus: the largest libraries are picked by size, then copied under
# their names, so that the tree is the same whatever order find gives.
mkdir "$work/corpus"
find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' -size +200k -printf '%s %p\n' |
  sort -k1,1nr -k2 | sed -n '1,60p' | cut -d' ' -f2- | sort |
  while read -r library; do cp "$library" "$work/corpus/"; done
printf '#!/bin/sh\nexit 0\n' > "$work/corpus/tool"
chmod 755 "$work/corpus/tool"
python3 bench/make_payload.py large "$work/large" > /dev/null

package() {  # payload output generator-options...
  local payload=$1 output=$2
  shift 2
  "$generator" --launcher "$lodrin" --attach "$payload" --command './tool %argv%' \
    --output "$output" "$@" 2> /dev/null
}
size() { stat -c %s "$1"; }
ratio() { python3 -c "print(f'{$1 / $2:.3f}')"; }

echo "corpus: $(ls "$work/corpus" | wc -l) files, $(du -sb "$work/corpus" | cut -f1) bytes"
package "$work/corpus" "$work/deflate.bin"
deflate_size=$(size "$work/deflate.bin")
printf '| package | bytes | / deflate |\n|---|---|---|\n'
printf '| corpus, deflate 9 | %s | 1.000 |\n' "$deflate_size"
for level in 3 9 15 19; do
  package "$work/corpus" "$work/zstd$level.bin" --compression zstd --level "$level"
  printf '| corpus, zstd %s | %s | %s |\n' "$level" "$(size "$work/zstd$level.bin")" \
    "$(ratio "$(size "$work/zstd$level.bin")" "$deflate_size")"
done
if ! cp "$work/zstd$default_level.bin" "$work/zstd.bin" 2> /dev/null; then
  package "$work/corpus" "$work/zstd.bin" --compression zstd
  printf '| corpus, zstd %s (default) | %s | %s |\n' "$default_level" "$(size "$work/zstd.bin")" \
    "$(ratio "$(size "$work/zstd.bin")" "$deflate_size")"
fi
package "$work/large" "$work/large_deflate.bin"
package "$work/large" "$work/large_zstd.bin" --compression zstd
printf '| large payload, deflate 9 | %s | 1.000 |\n' "$(size "$work/large_deflate.bin")"
printf '| large payload, zstd %s | %s | %s |\n' "$default_level" \
  "$(size "$work/large_zstd.bin")" \
  "$(ratio "$(size "$work/large_zstd.bin")" "$(size "$work/large_deflate.bin")")"

# One timed run: appends "wall cpu" in seconds to the file.
timed() {  # file command...
  local file=$1
  shift
  /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" > /dev/null 2>&1
  awk '{printf "%s %.2f\n", $1, $2 + $3}' "$work/time" >> "$file"
}
median() {  # file column
  sort -n -k"$2","$2" "$1" | awk -v c="$2" '{v[NR]=$c} END {print v[int((NR + 1) / 2)]}'
}

fresh_out() { rm -rf "$work/out" && mkdir "$work/out"; }
has_bsdtar=$(command -v bsdtar > /dev/null && echo yes || echo no)
for method in deflate zstd; do  # fills the page cache
  fresh_out && "$work/$method.bin" --sfx-extract-dir "$work/out" --sfx-extract-only
done
# The two methods in turn, the order turning with the round.
methods_of_round() {  # round
  if [ $(($1 % 2)) = 0 ]; then echo zstd deflate; else echo deflate zstd; fi
}
for round in $(seq "$rounds"); do
  for method in $(methods_of_round "$round"); do
    level_option=()
    [ "$method" = zstd ] && level_option=(--compression zstd)
    sync
    timed "$work/make_$method" "$generator" --launcher "$lodrin" --attach "$work/corpus" \
      --command './tool %argv%' --output "$work/made.bin" "${level_option[@]}"
  done
done
rm -f "$work/made.bin"
for round in $(seq "$unpack_rounds"); do
  for method in $(methods_of_round "$round"); do
    fresh_out && sync
    timed "$work/unpack_$method" "$work/$method.bin" --sfx-extract-dir "$work/out" \
      --sfx-extract-only
  done
done
if [ "$has_bsdtar" = yes ]; then
  for round in $(seq "$rounds"); do
    for method in $(methods_of_round "$round"); do
      fresh_out && sync
      timed "$work/bsdtar_$method" bsdtar -xf "$work/$method.bin" -C "$work/out"
    done
  done
fi
printf '\nmedians of %s rounds (unpack: %s) | deflate wall, CPU (s) | zstd %s wall, CPU (s) | zstd / deflate wall, CPU |\n' \
  "$rounds" "$unpack_rounds" "$default_level"
printf '|---|---|---|---|\n'
for step in make unpack bsdtar; do
  [ -f "$work/${step}_deflate" ] || continue
  dw=$(median "$work/${step}_deflate" 1) dc=$(median "$work/${step}_deflate" 2)
  zw=$(median "$work/${step}_zstd" 1) zc=$(median "$work/${step}_zstd" 2)
  printf '| %s | %s, %s | %s, %s | %s, %s |\n' "$step" "$dw" "$dc" "$zw" "$zc" \
    "$(ratio "$zw" "$dw")" "$(ratio "$zc" "$dc")"
done
[ "$has_bsdtar" = yes ] || echo "(bsdtar is not installed: no bsdtar stub rows)"
