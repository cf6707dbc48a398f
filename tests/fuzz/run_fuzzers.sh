#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, refreshes the seed corpus and runs
# each target for a bounded time, then prints executions and corpus sizes.
#
#   tests/fuzz/run_fuzzers.sh [seconds-per-target] [target...]
#
# Targets: package_reader, archive_extractor, package_texts (default: all
# three, one after the other; FUZZ_PARALLEL=1 runs them side by side, one
# process each).
# FUZZ_BUILD_DIR  build directory (default: build-fuzz)
# FUZZ_CORPUS_DIR where the growing corpora, logs and findings go
#                 (default: /tmp/lodrin-fuzz); kept between runs
# FUZZ_SCRATCH    where the targets make their scratch files (default:
#                 /dev/shm when present, else /tmp)
# Exit status 1 when a target found a fault; its input is in
# $FUZZ_CORPUS_DIR/findings/<target>/, to be kept under
# tests/fuzz/regressions/<target>/ once fixed.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(package_reader archive_extractor package_texts)
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
corpus_root=${FUZZ_CORPUS_DIR:-/tmp/lodrin-fuzz}
scratch=${FUZZ_SCRATCH:-/tmp}
[ -n "${FUZZ_SCRATCH:-}" ] || [ ! -d /dev/shm ] || scratch=/dev/shm

CC=clang CXX=clang++ LODRIN_FUZZ=1 \
  LODRIN_CMAKE_ARGS="-DLODRIN_FUZZ=ON -DLODRIN_STANDALONE=OFF -DLODRIN_BUILD_TESTS=OFF" \
  scripts/setup.sh "$build_dir"
python3 tests/fuzz/make_seeds.py "$build_dir/vevo_daver_adu" tests/fuzz/seeds

# Runs one target; its log ends with libFuzzer's final statistics.
run_target() {
  local target=$1
  local corpus=$corpus_root/corpus/$target findings=$corpus_root/findings/$target
  mkdir -p "$corpus" "$findings" tests/fuzz/regressions/"$target"
  # libFuzzer may end the process without running exit handlers.
  local scratch_dir status=0
  scratch_dir=$(mktemp -d "$scratch/lodrin_fuzz_run_XXXXXX")
  TMPDIR=$scratch_dir "$build_dir/tests/fuzz/fuzz_$target" \
    -max_total_time="$seconds" -max_len=8192 -timeout=30 -close_fd_mask=3 \
    -print_final_stats=1 -artifact_prefix="$findings/" -dict=tests/fuzz/"$target".dict \
    "$corpus" tests/fuzz/seeds/"$target" tests/fuzz/regressions/"$target" \
    >"$corpus_root/$target.log" 2>&1 || status=$?
  rm -rf "$scratch_dir"
  return "$status"
}

summarize() {
  local target=$1 log=$corpus_root/$target.log
  local executions corpus_files corpus_bytes findings
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  corpus_files=$(find "$corpus_root/corpus/$target" -type f | wc -l)
  corpus_bytes=$(du -sb "$corpus_root/corpus/$target" | cut -f1)
  findings=$(find "$corpus_root/findings/$target" -type f | wc -l)
  printf '%-18s executions %-10s corpus %s files, %s bytes; findings %s (log %s)\n' \
    "$target" "${executions:-?}" "$corpus_files" "$corpus_bytes" "$findings" "$log"
}

mkdir -p "$corpus_root"
failed=0
if [ "${FUZZ_PARALLEL:-0}" = 1 ]; then
  pids=()
  for target in "${targets[@]}"; do
    run_target "$target" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
else
  for target in "${targets[@]}"; do run_target "$target" || failed=1; done
fi
for target in "${targets[@]}"; do summarize "$target"; done
exit "$failed"
