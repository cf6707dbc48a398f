#!/usr/bin/env bash
# --sfx-check against an extract-only run of the same package: the check
# reads and inflates every entry in memory on the extraction's workers and
# makes the seal's BLAKE2b-512 digests on a thread of its own; the
# extraction writes every file (and then is removed, untimed).
#   bench/check_speed.sh [build-dir] [rounds] [kinds...]
#                        (defaults: build, 9, small large many)
# Payloads from bench/make_payload.py (fixed seeds). Each round runs both
# once, in an order that turns with the round, after one untimed run of
# each that fills the page cache. Prints the median and fastest wall time,
# the median CPU time (user and system) and the ratio check / extract-only
# taken within each round (median, min-max). Needs python3 (installed when
# missing) and about 1 GB in ${TMPDIR:-/tmp} while it runs.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/built_programs.sh "${1:-build}"
rounds=${2:-9}
shift $(( $# > 2 ? 2 : $# ))
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(small large many)
scripts/install_packages.sh python3

work=$(mktemp -d "${TMPDIR:-/tmp}/check_speed_XXXXXX")
trap 'rm -rf "$work"' EXIT
for kind in "${kinds[@]}"; do
  python3 bench/make_payload.py "$kind" "$work/$kind"
  "$generator" --launcher "$lodrin" --attach "$work/$kind" --command './tool %argv%' \
    --output "$work/$kind.bin" > /dev/null
  rm -rf "$work/$kind"
done
echo "launcher $lodrin ($(stat -c %s "$lodrin") bytes), $rounds rounds, $(nproc) CPUs"

python3 - "$rounds" "$work" "${kinds[@]}" <<'EOF'
import os, resource, shutil, statistics, subprocess, sys, time

rounds, work, kinds = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
stage = f"{work}/stage"
os.mkdir(stage)

def cpu_of_children():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime

def run(words, label):
    cpu, start = cpu_of_children(), time.perf_counter()
    done = subprocess.run(words, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    wall, cpu = time.perf_counter() - start, cpu_of_children() - cpu
    if done.returncode != 0:
        sys.exit(f"{label}: exit status {done.returncode}\n"
                 + (done.stdout + done.stderr).decode(errors="replace"))
    return wall * 1000, cpu * 1000

def check(package, kind):
    return run([package, "--sfx-check"], f"{kind} --sfx-check")

def extract(package, kind):
    times = run([package, "--sfx-extract-dir", stage, "--sfx-extract-only"],
                f"{kind} extract-only")
    shutil.rmtree(f"{stage}/{kind}-dir")
    return times

for kind in kinds:
    package = f"{work}/{kind}.bin"
    ways = {"check": check, "extract-only": extract}
    for way in ways.values():
        way(package, kind)
    walls = {name: [] for name in ways}
    cpus = {name: [] for name in ways}
    for round in range(rounds):
        order = list(ways) if round % 2 == 0 else list(reversed(ways))
        for name in order:
            wall, cpu = ways[name](package, kind)
            walls[name].append(wall)
            cpus[name].append(cpu)
    size = os.path.getsize(package) / 1e6
    for name in ways:
        print(f"{kind:6} ({size:6.1f} MB) {name:13} wall: median {statistics.median(walls[name]):8.1f} ms,"
              f" fastest {min(walls[name]):8.1f} ms; CPU: median {statistics.median(cpus[name]):8.1f} ms")
    ratios = [c / e for c, e in zip(walls["check"], walls["extract-only"])]
    print(f"{kind:6} check / extract-only, wall: median {statistics.median(ratios):.2f}"
          f" ({min(ratios):.2f}-{max(ratios):.2f})")
EOF
