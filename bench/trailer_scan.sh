#!/usr/bin/env bash
# How long the launcher takes to find its trailer behind bytes appended to a
# package, and to give up on a file that holds no trailer at all.
#   bench/trailer_scan.sh [build-dir] [rounds]      (defaults: build, 5)
# Prints wall and CPU times of each case. Needs python3 (installed when
# missing) and about 230 MB in ${TMPDIR:-/tmp} while it runs.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/built_programs.sh "${1:-build}"
rounds=${2:-5}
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
"$generator" --launcher "$lodrin" --attach "$work/payload" --command 'tool %argv%' \
  --output "$work/plain.bin" > /dev/null
random_bytes $((100 * 1000 * 1000)) "$work/slack"
cat "$work/plain.bin" "$work/slack" > "$work/slack100.bin"
random_bytes $((10 * 1000 * 1000)) "$work/no_marker_bytes"
cat "$lodrin" "$work/no_marker_bytes" > "$work/no_marker.bin"
chmod +x "$work/slack100.bin" "$work/no_marker.bin"
rm "$work/slack" "$work/no_marker_bytes"
echo "launcher $lodrin ($(stat -c %s "$lodrin") bytes), $rounds rounds"

# Runs each file once per round (after one untimed run that fills the page
# cache), checks its exit status and prints the median and the fastest wall
# time and the median CPU time (user and system, of the launcher and the
# shell it starts) in milliseconds. The scan's own cost is the difference
# between the package with appended bytes and the plain one.
python3 - "$rounds" "$work" <<'EOF'
import resource, statistics, subprocess, sys, time

rounds, work = int(sys.argv[1]), sys.argv[2]
cases = [
    ("package, nothing behind the trailer", "plain.bin", 0),
    ("package, 100 MB behind the trailer", "slack100.bin", 0),
    ("launcher and 10 MB, no trailer (fails)", "no_marker.bin", 252),
]

def cpu_of_children():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime

def run(path, expected):
    cpu, start = cpu_of_children(), time.perf_counter()
    done = subprocess.run([path], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    wall, cpu = time.perf_counter() - start, cpu_of_children() - cpu
    if done.returncode != expected:
        sys.exit(f"{path}: exit status {done.returncode}, expected {expected}\n"
                 + done.stderr.decode(errors="replace"))
    return wall * 1000, cpu * 1000

medians = {}
for label, name, expected in cases:
    path = f"{work}/{name}"
    run(path, expected)
    walls, cpus = zip(*(run(path, expected) for _ in range(rounds)))
    medians[name] = (statistics.median(walls), statistics.median(cpus))
    print(f"{label:40} wall: median {statistics.median(walls):8.1f} ms, fastest "
          f"{min(walls):8.1f} ms; CPU: median {statistics.median(cpus):8.1f} ms")
wall = medians["slack100.bin"][0] - medians["plain.bin"][0]
cpu = medians["slack100.bin"][1] - medians["plain.bin"][1]
print(f"{'scan of 100 MB (difference of medians)':40} wall: {wall:8.1f} ms; CPU: {cpu:8.1f} ms")
EOF
