#!/usr/bin/env bash
# How long the launcher takes to find its trailer behind bytes appended to a
# package, and to give up on a file that holds no trailer at all.
#   bench/trailer_scan.sh [build-dir] [rounds]      (defaults: build, 5)
# Prints the median and the fastest wall time of each case. The scan's own
# cost is the difference between a package with appended bytes and the same
# package without them. Needs python3 (installed when missing) and about
# 230 MB in ${TMPDIR:-/tmp} while it runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
rounds=${2:-5}
lodrin=$build/lodrin
generator=$build/vevo_daver_adu
for program in "$lodrin" "$generator"; do
  [ -x "$program" ] || { echo "no $program; build first" >&2; exit 1; }
done
scripts/install_packages.sh python3

work=$(mktemp -d "${TMPDIR:-/tmp}/trailer_scan_XXXXXX")
trap 'rm -rf "$work"' EXIT

# Pseudo-random bytes from a fixed seed: the same file on every run, and no
# long runs of one byte value that a search could skip cheaply.
random_bytes() {  # count output
  python3 - "$1" "$2" <<'EOF'
import random, sys
count, path = int(sys.argv[1]), sys.argv[2]
generator = random.Random(count)
with open(path, 'wb') as out:
    for _ in range(count // (1 << 20)): out.write(generator.randbytes(1 << 20))
    out.write(generator.randbytes(count % (1 << 20)))
EOF
}

mkdir "$work/payload"
printf '#!/bin/sh\nexit 0\n' > "$work/payload/tool"
chmod +x "$work/payload/tool"
"$generator" --launcher "$lodrin" --attach "$work/payload" --command 'tool' \
  --output "$work/plain.bin" > /dev/null
random_bytes $((100 * 1000 * 1000)) "$work/slack"
cat "$work/plain.bin" "$work/slack" > "$work/slack100.bin"
chmod +x "$work/slack100.bin"
random_bytes $((10 * 1000 * 1000)) "$work/no_marker_bytes"
cat "$lodrin" "$work/no_marker_bytes" > "$work/no_marker.bin"
chmod +x "$work/no_marker.bin"
rm "$work/slack" "$work/no_marker_bytes"

# Runs the file once per round (after one untimed run that fills the page
# cache), checks its exit status each time and prints "median fastest" in
# milliseconds.
time_runs() {  # file expected-status
  local times=() start end status
  "$1" > /dev/null 2>&1 < /dev/null || true
  for ((round = 0; round < rounds; round++)); do
    start=$EPOCHREALTIME
    status=0
    "$1" > /dev/null 2> "$work/err" < /dev/null || status=$?
    end=$EPOCHREALTIME
    if [ "$status" != "$2" ]; then
      echo "$1: exit status $status, expected $2" >&2
      cat "$work/err" >&2
      exit 1
    fi
    times+=("$(python3 -c "print(round(($end - $start) * 1000, 1))")")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)], t[1] }'
}

report() {  # label file expected-status
  local figures median fastest
  figures=$(time_runs "$2" "$3")
  read -r median fastest <<< "$figures"
  printf '%-44s median %9.1f ms   fastest %9.1f ms\n' "$1" "$median" "$fastest"
  eval "median_$4=$median"
}

echo "launcher $lodrin ($(stat -c %s "$lodrin") bytes), $rounds rounds"
report "package, nothing behind the trailer" "$work/plain.bin" 0 plain
report "package, 100 MB behind the trailer" "$work/slack100.bin" 0 slack
report "launcher and 10 MB, no trailer (fails)" "$work/no_marker.bin" 252 none
printf '%-44s %9.1f ms\n' "scan of 100 MB (difference of the medians)" \
  "$(python3 -c "print($median_slack - $median_plain)")"
