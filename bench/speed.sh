#!/usr/bin/env bash
# Wall time and peak memory of running a package, side by side with what a
# user could do instead with the same archive: a script that copies it into
# a fresh directory, unpacks it with unzip (the baseline) or bsdtar, runs
# the tool and removes the directory.
#   bench/speed.sh [build-dir] [small-rounds] [large-rounds]
#                               (defaults: build, 21, 9)
# Payloads (bench/make_payload.py, fixed seeds): "small", three files of
# 7.1 MB; "large", 2,023 files of 286 MB. The rounds alternate: each round
# runs all three once, in an order that turns with the round, so that
# whatever else the machine does is spread over all three alike.
# Needs python3, unzip, bsdtar (libarchive-tools) and GNU time; installs
# what is missing. About 1.3 GB of space in ${TMPDIR:-/tmp} while it runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
small_rounds=${2:-21}
large_rounds=${3:-9}
lodrin=$build/lodrin
generator=$build/vevo_daver_adu
for program in "$lodrin" "$generator"; do
  [ -x "$program" ] || { echo "no $program; build first" >&2; exit 1; }
done

scripts/install_packages.sh python3 unzip libarchive-tools time

work=$(mktemp -d "${TMPDIR:-/tmp}/lodrin_speed_XXXXXX")
trap 'rm -rf "$work"' EXIT

# The two stand-ins. They stage in /tmp, as the launcher does.
write_stub() {  # path unpack-command
  cat > "$1" <<EOF
#!/bin/sh
dir=\$(mktemp -d -p /tmp) || exit 1
cp "\$1" "\$dir/archive.zip" && cd "\$dir" && $2 archive.zip && ./tool
status=\$?
cd / && rm -rf "\$dir"
exit \$status
EOF
  chmod +x "$1"
}
write_stub "$work/unzip_stub" "unzip -qo"
write_stub "$work/bsdtar_stub" "bsdtar -xf"

# Builds the payload, its package and the bare archive; checks that all
# three ways unpack exactly the payload.
prepare() {  # kind
  local dir=$work/$1
  mkdir "$dir"
  python3 bench/make_payload.py "$1" "$dir/payload"
  "$generator" --launcher "$lodrin" --attach "$dir/payload" --command './tool %argv%' \
    --output "$dir/$1.bin" > /dev/null
  local layout offset length
  layout=$("$generator" --inspect "$dir/$1.bin")
  offset=$(sed -n 's/^Attachment offset: *//p' <<< "$layout")
  length=$(sed -n 's/^Attachment length: *//p' <<< "$layout")
  tail -c +$((offset + 1)) "$dir/$1.bin" | head -c "$length" > "$dir/archive.zip"

  mkdir "$dir/check"
  "$dir/$1.bin" --sfx-extract-dir "$dir/check" --sfx-extract-only > /dev/null
  diff -r "$dir/payload" "$dir/check/$1-dir"
  rm -rf "$dir/check/$1-dir"
  (cd "$dir/check" && unzip -qo ../archive.zip) && diff -r "$dir/payload" "$dir/check"
  rm -rf "$dir/check"/*
  (cd "$dir/check" && bsdtar -xf ../archive.zip) && diff -r "$dir/payload" "$dir/check"
  rm -rf "$dir/check" "$dir/payload"
}

# One timed run: appends "kind round runner wall-us peak-rss-kB" to results.
run_once() {  # kind round runner command...
  local kind=$1 round=$2 runner=$3
  shift 3
  sync
  local start=$EPOCHREALTIME
  /usr/bin/time -f %M -o "$work/rss" "$@" > /dev/null
  local end=$EPOCHREALTIME
  echo "$kind $round $runner $(( ${end/./} - ${start/./} )) $(tail -n 1 "$work/rss")" \
    >> "$work/results"
}

measure() {  # kind rounds
  local dir=$work/$1
  local -a runners=(lodrin unzip bsdtar)
  local -A commands=(
    [lodrin]="$dir/$1.bin"
    [unzip]="$work/unzip_stub $dir/archive.zip"
    [bsdtar]="$work/bsdtar_stub $dir/archive.zip")
  local round i runner
  for runner in "${runners[@]}"; do ${commands[$runner]} > /dev/null; done  # warm-up
  for ((round = 1; round <= $2; round++)); do
    for ((i = 0; i < 3; i++)); do
      runner=${runners[(round + i) % 3]}
      # shellcheck disable=SC2086  # the command is words on purpose
      run_once "$1" "$round" "$runner" ${commands[$runner]}
    done
  done
  # The launcher alone, without the shell and rm that a full run starts.
  mkdir "$dir/alone"
  /usr/bin/time -f %M -o "$work/rss" "$dir/$1.bin" --sfx-extract-dir "$dir/alone" \
    --sfx-extract-only > /dev/null
  echo "$1 0 lodrin-alone 0 $(tail -n 1 "$work/rss")" >> "$work/results"
  rm -rf "$dir/alone"
}

echo "Machine: $(nproc) cores, $(uname -r); load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
prepare small
prepare large
echo "small: $(stat -c %s "$work/small/archive.zip") byte archive," \
  "large: $(stat -c %s "$work/large/archive.zip") byte archive"
measure small "$small_rounds"
measure large "$large_rounds"
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$work/results" <<'EOF'
import collections, statistics, sys
wall = collections.defaultdict(dict)
rss = collections.defaultdict(list)
alone = {}
for line in open(sys.argv[1]):
    kind, rnd, runner, us, kb = line.split()
    if runner == "lodrin-alone":
        alone[kind] = int(kb)
        continue
    wall[kind, runner][int(rnd)] = int(us) / 1e6
    rss[kind, runner].append(int(kb))
print()
print("| payload | runner | median wall (s) | ratio to unzip, median (min-max) | peak RSS (kB) |")
print("|---|---|---|---|---|")
for kind in ("small", "large"):
    base = wall[kind, "unzip"]
    for runner in ("lodrin", "unzip", "bsdtar"):
        times = wall[kind, runner]
        ratios = [times[r] / base[r] for r in sorted(times)]
        print(f"| {kind} | {runner} | {statistics.median(times.values()):.3f} | "
              f"{statistics.median(ratios):.2f} ({min(ratios):.2f}-{max(ratios):.2f}) | "
              f"{max(rss[kind, runner])} |")
print()
for kind in ("small", "large"):
    print(f"{kind}: peak RSS of the launcher alone (extract-only run): {alone[kind]} kB")
    for runner in ("lodrin", "bsdtar"):
        times, base = wall[kind, runner], wall[kind, "unzip"]
        per_round = " ".join(f"{times[r] / base[r]:.2f}" for r in sorted(times))
        print(f"  {runner}/unzip per round: {per_round}")
EOF
