#!/bin/sh
# Builds the launcher of an older commit from the history, for the tests
# and benchmarks that set it against today's, and prints its path.
#   build_old_launcher.sh SOURCE_DIR BUILD_DIR COMMIT
# It is built into BUILD_DIR/old_launcher_COMMIT once and kept there for
# the next caller; callers running at once wait for each other rather than
# build into one directory together. Without that commit in the history
# (a shallow clone) it says "skipped: ..." and exits 77, which the tests
# pass on. Everything but the path goes to stderr.
set -eu
source_dir=$1
build_dir=$2
commit=$3
old=$build_dir/old_launcher_$commit

if ! git -C "$source_dir" cat-file -e "$commit^{commit}" 2>/dev/null; then
  echo "skipped: commit $commit is not in the history of $source_dir (a shallow clone?)" >&2
  exit 77
fi
mkdir -p "$build_dir"
exec 9>"$old.lock"
flock 9
if [ ! -x "$old/build/lodrin" ]; then
  rm -rf "$old"
  mkdir -p "$old/source"
  git -C "$source_dir" archive "$commit" | tar -x -C "$old/source"
  # Only the host's launcher: no tests, and no cross-built one for aarch64
  # (a commit older than that option passes it over).
  cmake -S "$old/source" -B "$old/build" -DLODRIN_BUILD_TESTS=OFF -DLODRIN_AARCH64=OFF \
    >"$old/configure.log" 2>&1 || { cat "$old/configure.log" >&2; exit 1; }
  cmake --build "$old/build" --target lodrin -j 2 >"$old/build.log" 2>&1 ||
    { tail -30 "$old/build.log" >&2; exit 1; }
fi
echo "$old/build/lodrin"
