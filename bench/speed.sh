#!/usr/bin/env bash
# Wall time and peak memory of running a package, side by side with what a
# user could do instead with the same archive: a script that copies it into
# a fresh directory, unpacks it with unzip (the baseline) or bsdtar, runs
# the tool and removes the directory.
#   bench/speed.sh [build-dir] [small-rounds] [large-rounds] [many-rounds]
#                               (defaults: build, 21, 9, 5)
# Payloads (bench/make_payload.py, fixed seeds): "small", three files of
# 7.1 MB; "large", 2,023 files of 286 MB; "many", 50,001 files of 55 MB.
# LODRIN_BENCH_KINDS chooses others, or fewer (default "small large many"):
# "midsize", six text files of 14 MiB, and "image", one text file of
# 100 MiB, run LODRIN_BENCH_ROUNDS rounds each (default 9).
# The rounds alternate: each round runs every runner once, in an order that
# turns with the round, so that whatever else the machine does is spread
# over all of them alike.
# LODRIN_BEFORE=path/to/an/older/lodrin adds a runner "before": the same
# packages around that launcher (for instance today's against a change).
# `tests/build_old_launcher.sh . build COMMIT` builds one of a commit in
# the history and prints its path.
# Needs python3, unzip, bsdtar (libarchive-tools) and GNU time; installs
# what is missing. About 2 GB of space in ${TMPDIR:-/tmp} while it runs.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/built_programs.sh "${1:-build}"
small_rounds=${2:-21}
large_rounds=${3:-9}
many_rounds=${4:-5}
before=${LODRIN_BEFORE:+$(realpath "$LODRIN_BEFORE")}
if [ -n "$before" ] && [ ! -x "$before" ]; then echo "no $before" >&2; exit 1; fi

scripts/install_packages.sh python3 unzip libarchive-tools time

work=$(mktemp -d "${TMPDIR:-/tmp}/lodrin_speed_XXXXXX")
trap 'rm -rf "$work"' EXIT
kinds=(${LODRIN_BENCH_KINDS:-small large many})
runners=(lodrin unzip bsdtar)
[ -z "$before" ] || runners+=(before)

# The two stand-ins. They stage in /tmp, as the launcher does.
write_stub() {  # path unpack-command
  cat > "$1" <<EOS
#!/bin/sh
dir=\$(mktemp -d -p /tmp) || exit 1
cp "\$1" "\$dir/archive.zip" && cd "\$dir" && $2 archive.zip && ./tool
status=\$?
cd / && rm -rf "\$dir"
exit \$status
EOS
  chmod +x "$1"
}
write_stub "$work/unzip_stub" "unzip -qo"
write_stub "$work/bsdtar_stub" "bsdtar -xf"

package() {  # launcher payload-dir output
  "$generator" --launcher "$1" --attach "$2" --command './tool %argv%' --output "$3" > /dev/null
}

# Builds the payload, its packages and the bare archive; checks that every
# way unpacks exactly the payload.
prepare() {  # kind
  local dir=$work/$1
  mkdir "$dir"
  python3 bench/make_payload.py "$1" "$dir/payload"
  package "$lodrin" "$dir/payload" "$dir/$1.bin"
  if [ -n "$before" ]; then
    mkdir "$dir/before"
    package "$before" "$dir/payload" "$dir/before/$1.bin"
  fi
  local layout offset length
  layout=$("$generator" --inspect "$dir/$1.bin")
  # "Attachment:         LENGTH bytes at offset OFFSET"
  offset=$(sed -n 's/^Attachment: *[0-9]* bytes at offset \([0-9]*\)$/\1/p' <<< "$layout")
  length=$(sed -n 's/^Attachment: *\([0-9]*\) bytes at offset [0-9]*$/\1/p' <<< "$layout")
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

# One timed run: appends "kind round runner wall-us peak-rss-kB user-s
# system-s" to results: the CPU time of the run and all it started. On a shared machine it varies less than the wall time.
run_once() {  # kind round runner command...
  local kind=$1 round=$2 runner=$3
  shift 3
  sync
  local start=$EPOCHREALTIME
  /usr/bin/time -f "%M %U %S" -o "$work/rss" "$@" > /dev/null
  local end=$EPOCHREALTIME
  echo "$kind $round $runner $(( ${end/./} - ${start/./} )) $(tail -n 1 "$work/rss")" \
    >> "$work/results"
}

measure() {  # kind rounds
  local dir=$work/$1
  local -A commands=(
    [lodrin]="$dir/$1.bin"
    [unzip]="$work/unzip_stub $dir/archive.zip"
    [bsdtar]="$work/bsdtar_stub $dir/archive.zip"
    [before]="$dir/before/$1.bin")
  local count=${#runners[@]} round i runner
  for runner in "${runners[@]}"; do ${commands[$runner]} > /dev/null; done  # warm-up
  for ((round = 1; round <= $2; round++)); do
    for ((i = 0; i < count; i++)); do
      runner=${runners[(round + i) % count]}
      # shellcheck disable=SC2086  # the command is words on purpose
      run_once "$1" "$round" "$runner" ${commands[$runner]}
    done
  done
  # The launcher alone, without the shell and rm that a full run starts.
  mkdir "$dir/alone"
  /usr/bin/time -f %M -o "$work/rss" "$dir/$1.bin" --sfx-extract-dir "$dir/alone" \
    --sfx-extract-only > /dev/null
  echo "$1 0 lodrin-alone 0 $(tail -n 1 "$work/rss") 0 0" >> "$work/results"
  rm -rf "$dir/alone"
}

echo "Machine: $(nproc) cores, $(uname -r); load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
rounds_of() {  # kind
  case $1 in
    small) echo "$small_rounds" ;;
    large) echo "$large_rounds" ;;
    many) echo "$many_rounds" ;;
    *) echo "${LODRIN_BENCH_ROUNDS:-9}" ;;
  esac
}
for kind in "${kinds[@]}"; do prepare "$kind"; done
for kind in "${kinds[@]}"; do
  echo "$kind: $(stat -c %s "$work/$kind/archive.zip") byte archive"
done
for kind in "${kinds[@]}"; do measure "$kind" "$(rounds_of "$kind")"; done
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$work/results" <<'EOF_PY'
import collections, statistics, sys
wall = collections.defaultdict(dict)
cpu = collections.defaultdict(dict)
rss = collections.defaultdict(list)
alone = {}
for line in open(sys.argv[1]):
    kind, rnd, runner, us, kb, user, system = line.split()
    if runner == "lodrin-alone":
        alone[kind] = int(kb)
        continue
    wall[kind, runner][int(rnd)] = int(us) / 1e6
    cpu[kind, runner][int(rnd)] = float(user) + float(system)
    rss[kind, runner].append(int(kb))
kinds = list(dict.fromkeys(kind for kind, _ in wall))
runners = [r for r in ("lodrin", "unzip", "bsdtar", "before") if (kinds[0], r) in wall]

def ratios(kind, runner, base, times=wall):
    a, b = times[kind, runner], times[kind, base]
    return [a[r] / b[r] for r in sorted(a) if b[r] > 0]

def spread(values):
    return f"{statistics.median(values):.2f} ({min(values):.2f}-{max(values):.2f})"

print()
print("| payload | runner | median wall (s) | median CPU (s) | to unzip, median (min-max) "
      "| to bsdtar, median (min-max) | peak RSS (kB) |")
print("|---|---|---|---|---|---|---|")
for kind in kinds:
    for runner in runners:
        times = wall[kind, runner]
        print(f"| {kind} | {runner} | {statistics.median(times.values()):.3f} | "
              f"{statistics.median(cpu[kind, runner].values()):.3f} | "
              f"{spread(ratios(kind, runner, 'unzip'))} | "
              f"{spread(ratios(kind, runner, 'bsdtar'))} | {max(rss[kind, runner])} |")
print()
for kind in kinds:
    print(f"{kind}: peak RSS of the launcher alone (extract-only run): {alone[kind]} kB")
    for runner in ("lodrin", "before"):
        if (kind, runner) not in wall:
            continue
        per_round = " ".join(f"{r:.2f}" for r in ratios(kind, runner, "bsdtar"))
        print(f"  {runner}/bsdtar per round: {per_round}")
    if (kind, "before") in wall:
        print(f"  lodrin/before: wall {spread(ratios(kind, 'lodrin', 'before'))}, "
              f"CPU {spread(ratios(kind, 'lodrin', 'before', cpu))}")
EOF_PY
