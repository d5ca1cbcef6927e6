#!/usr/bin/env bash
# Builds the fuzz targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer,
# Presspack and the stand-in host instrumented for coverage) and runs every
# target for the given number of seconds (default 60), all at once, each on one
# core. A finding lands in fuzz/regressions/<target>/ and fails the run.
set -uo pipefail
cd "$(dirname "$0")"
source scripts/common.sh
seconds=${1:-60}

./scripts/setup.sh || exit 1
build_target linux64-fuzz || exit 1

work=build/linux64-fuzz/fuzz
logs=$work/logs
mkdir -p "$logs"
pids=() names=()
for binary in "$work"/*_fuzz; do
  [ -x "$binary" ] || continue
  name=$(basename "$binary")
  bash fuzz/run_target.sh run "$binary" "$work" "$seconds" >"$logs/$name.log" 2>&1 &
  pids+=($!) names+=("$name")
done

failed=()
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || failed+=("${names[$i]}")
done
for name in "${names[@]}"; do
  echo "=== $name"
  grep -E '^(#[0-9]+[[:space:]]+DONE|Done [0-9]+ runs|stat::number_of_executed_units|stat::peak_rss_mb)' \
    "$logs/$name.log" || tail -n 5 "$logs/$name.log"
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "findings in: ${failed[*]} (logs in $logs, inputs in fuzz/regressions/)"
  exit 1
fi
echo "no findings in ${#names[@]} targets after ${seconds}s each"
