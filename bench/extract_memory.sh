#!/usr/bin/env bash
# Peak memory of an extract-only run: a package holding one 1 MB entry, one
# holding one 1 GiB entry, the benchmark's large payload (2,023 files of
# 286 MB, bench/make_payload.py), and 20,000 deep names in a 13 MB package.
# Large entries stream through a fixed buffer, whole-entry buffers share a
# fixed budget and the plan grows with the central directory alone, so
# every peak stays bounded whatever the payload (target: under 32 MiB).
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
  chmod +x "$work/$1/payload"  # the command's program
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

# 20,000 central records of 255-byte names, five digits and 250
# backslashes (where directories would be cut), each with an empty local
# header of its own (records sharing one are refused as overlapping): an
# 13 MB package that once made the planner take 1.1 GB.
measure_deep_names() {
  python3 - "$work/deep.zip" <<'EOF'
import struct, sys
names = [b'%05d' % i + b'\\' * 250 for i in range(20000)]
def local(name):
    return struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0, 0, 0, 0, len(name), 0) + name
def central(name, mode, offset):
    return struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031e, 20, 0, 0, 0, 0, 0, 0, 0,
                       len(name), 0, 0, 0, 0, mode << 16, offset) + name
# The command's program, an empty executable, then every name's header.
locals_ = local(b'payload')
records = central(b'payload', 0o100755, 0)
for n in names:
    records += central(n, 0o100644, len(locals_))
    locals_ += local(n)
count = len(names) + 1
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, len(records), len(locals_), 0)
open(sys.argv[1], 'wb').write(locals_ + records + end)
EOF
  make_package "$work/deep.zip" "$work/deep.bin"
  local target="$work/target-deep"
  mkdir "$target"
  /usr/bin/time -v -o "$work/time-deep" "$work/deep.bin" --sfx-extract-dir "$target" \
    --sfx-extract-only > /dev/null < /dev/null
  [ "$(ls "$target/deep-dir" | wc -l)" = 20001 ] || { echo "deep: extracted other files" >&2; exit 1; }
  echo "deep-names: 20,000 names of 250 backslashes, peak RSS" \
    "$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time-deep") kB"
  rm -rf "$target" "$work/deep.zip" "$work/deep.bin"
}

measure small $((1000 * 1000))
measure large $((1024 * 1024 * 1024))
measure_payload large
measure_deep_names
