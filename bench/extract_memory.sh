#!/usr/bin/env bash
# Peak memory of an extract-only run: a package holding one 1 GiB entry
# against one holding a 1 MB entry. Entry data streams through a fixed
# buffer, so both should stay small (target: under 4 MB) and about equal.
#   bench/extract_memory.sh [build-dir]      (default: build)
# Needs zip, python3 and GNU time (installed when missing); about 2.2 GB of space in
# ${TMPDIR:-/tmp} while it runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
lodrin=$build/lodrin
generator=$build/vevo_daver_adu
for program in "$lodrin" "$generator"; do
  [ -x "$program" ] || { echo "no $program; build first" >&2; exit 1; }
done
scripts/install_packages.sh zip python3 time

work=$(mktemp -d "${TMPDIR:-/tmp}/extract_memory_XXXXXX")
trap 'rm -rf "$work"' EXIT

make_package() {  # archive package
  "$generator" --launcher "$lodrin" --attach "$1" --trailing-bytes 0 \
    --command './payload %argv%' --output "$2"
}

# Prints the peak RSS in kB of one extract-only run of the package.
peak_rss_kb() {  # package label
  local target="$work/target-$2"
  mkdir "$target"
  /usr/bin/time -v -o "$work/time-$2" "$1" --sfx-extract-dir "$target" --sfx-extract-only \
    > "$work/out-$2" < /dev/null
  local extracted
  extracted=$(stat -c %s "$target/$2-dir/payload")
  [ "$extracted" = "$3" ] || { echo "$2: extracted $extracted bytes, expected $3" >&2; exit 1; }
  rm -rf "$target"
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time-$2"
}

measure() {  # label size-in-bytes
  mkdir "$work/$1"
  # Compressible but not trivial: a pseudo-random kilobyte repeated.
  head -c 1024 /dev/urandom > "$work/block"
  python3 - "$work/block" "$work/$1/payload" "$2" <<'EOF'
import sys
block, path, size = open(sys.argv[1], 'rb').read(), sys.argv[2], int(sys.argv[3])
with open(path, 'wb') as out:
    chunk = block * 1024
    for _ in range(size // len(chunk)): out.write(chunk)
    out.write(chunk[:size % len(chunk)])
EOF
  (cd "$work/$1" && zip -q -X "$work/$1.zip" payload)
  rm -rf "${work:?}/$1"
  make_package "$work/$1.zip" "$work/$1.bin"
  rm "$work/$1.zip"
  echo "$1: entry of $2 bytes, peak RSS $(peak_rss_kb "$work/$1.bin" "$1" "$2") kB"
}

measure small $((1000 * 1000))
measure large $((1024 * 1024 * 1024))
