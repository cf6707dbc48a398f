# Sourced by the scripts that run the built programs: sets build, lodrin
# and generator from the build directory given as $1 (default: build), and
# stops when either program is missing.
build=$(realpath "${1:-build}")
lodrin=$build/lodrin
generator=$build/vevo_daver_adu
for program in "$lodrin" "$generator"; do
  [ -x "$program" ] || { echo "no $program; build first (scripts/setup.sh)" >&2; exit 1; }
done
