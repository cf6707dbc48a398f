#!/usr/bin/env bash
# Peak memory of an extract-only run: a package holding one 1 MB entry, one
# holding one 1 GiB entry, and the benchmark's large payload (2,023 files of
# 286 MB, bench/make_payload.py). Large entries stream through a fixed
# buffer and whole-entry buffers share a fixed budget, so every peak stays
# bounded whatever the payload (target: under 32 MiB).
#   bench/extract_memory.sh [build-dir]      (default: build)
# Needs zip, python3 and GNU time (installed when missing); about 2.5 GB of space in
# ${TMPDIR:-/tmp} while it runs.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/built_programs.sh "${1:-build}"
scripts/install_packages.sh zip python3 time

work=$(mktemp -d "${TMPDIR:-/tmp}/extract_memory_XXXXXX")
trap 'rm -rf "$work"' EXIT

make_package() {  # archive package
  "$generator" --launcher "$lodrin" --attach "$1" --trailing-bytes 0 \
    --command './payload %argv%' --output "$2"
}

# Prints the peak RSS in kB of one extract-only run of the package, after
# checking that the extraction directory holds exactly the expected tree.
peak_rss_kb() {  # package label expected-tree
  local target="$work/target-$2"
  mkdir "$target"
  /usr/bin/time -v -o "$work/time-$2" "$1" --sfx-extract-dir "$target" --sfx-extract-only \
    > "$work/out-$2" < /dev/null
  diff -r "$3" "$target/$2-dir" > /dev/null || { echo "$2: extracted other files" >&2; exit 1; }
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
  make_package "$work/$1.zip" "$work/$1.bin"
  rm "$work/$1.zip"
  echo "$1: entry of $2 bytes, peak RSS $(peak_rss_kb "$work/$1.bin" "$1" "$work/$1") kB"
  rm -rf "${work:?}/$1" "$work/$1.bin"
}

# The speed benchmark's large payload, zipped by the generator.
measure_payload() {  # kind
  python3 bench/make_payload.py "$1" "$work/payload-$1"
  "$generator" --launcher "$lodrin" --attach "$work/payload-$1" --command './tool %argv%' \
    --output "$work/payload-$1.bin" > /dev/null
  echo "payload-$1: bench/make_payload.py $1, peak RSS" \
    "$(peak_rss_kb "$work/payload-$1.bin" "payload-$1" "$work/payload-$1") kB"
  rm -rf "${work:?}/payload-$1" "$work/payload-$1.bin"
}

measure small $((1000 * 1000))
measure large $((1024 * 1024 * 1024))
measure_payload large
