#!/usr/bin/env bash
# Runs one fuzz target.
#   run_target.sh replay <binary> <work folder>
#       every kept input once: the target's seeds and fuzz/regressions/<name>/
#   run_target.sh run <binary> <work folder> <seconds>
#       fuzzes for that long from the working corpus, the seeds and the kept
#       inputs; a finding is written to fuzz/regressions/<name>/, where it stays
#       as a regression case once mended.
# The final lines of a run give libFuzzer's statistics (executions, coverage).
# Whatever libFuzzer writes goes below the work folder (under build/) or into
# fuzz/regressions/, never into the folder the run was started from.
set -uo pipefail
mode=$1 binary=$2 work=$3 seconds=${4:-60}
name=$(basename "$binary")
here=$(cd "$(dirname "$0")" && pwd)
kept=$here/regressions/$name
mkdir -p "$work"
work=$(cd "$work" && pwd)
binary=$(cd "$(dirname "$binary")" && pwd)/$name
seeds=$work/seeds/$mode/$name
corpus=$work/corpus/$name
# A kept input that fails again is already in regressions/; its new copy goes here.
replayed=$work/artifacts/$name
mkdir -p "$kept" "$corpus" "$replayed"
cd "$work" || exit 1

# Leaks are checked after every input; a slow input is a finding too.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
common=(-timeout=60 -rss_limit_mb=4096 -malloc_limit_mb=4096)

rm -rf "$seeds"
FUZZ_WRITE_SEEDS=$seeds "$binary" >/dev/null 2>&1 || { echo "$name: writing seeds failed"; exit 1; }
mkdir -p "$seeds"

case $mode in
  replay)
    mapfile -d '' inputs < <(find "$seeds" "$kept" -type f ! -name '.*' -print0 | sort -z)
    if [ ${#inputs[@]} -eq 0 ]; then echo "$name: no kept inputs"; exit 0; fi
    echo "$name: replaying ${#inputs[@]} inputs"
    # In batches, so that the argument list stays short.
    printf '%s\0' "${inputs[@]}" |
      xargs -0 -n 200 "$binary" "${common[@]}" -artifact_prefix="$replayed/" -runs=1 2>&1 |
      grep -vE '^(INFO: |Running: |Executed .* in [0-9]+ ms$|\*\*\*|.*: Running [0-9]+ inputs)' |
      tail -n 20
    status=${PIPESTATUS[1]}
    [ "$status" -eq 0 ] && echo "$name: every kept input passed"
    exit "$status"
    ;;
  run)
    # Progress lines left out; the start, any finding and the final statistics stay.
    "$binary" "${common[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$kept/" "$corpus" "$seeds" "$kept" 2>&1 |
      grep -vE '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse|RELOAD) '
    exit "${PIPESTATUS[0]}"
    ;;
  *) echo "usage: $0 replay|run <binary> <work folder> [seconds]" >&2; exit 2 ;;
esac
