#!/usr/bin/env bash
# Builds what the benchmarks need, runs them on linux32, linux64 and win32 (under
# Wine), and CPython's zlib as a peer of the linux64 plug-in, then prints one
# table: case, input, plug-in MB/s, zlib MB/s and their ratio for each target.
# Each figure is the median of BENCH_REPETITIONS runs (default 21) of at least
# BENCH_MIN_TIME seconds (default 0.05), the cases interleaved at random; within
# each run of a case the plug-in and zlib take turns, so each run gives its own
# ratio, and the ratio shown is their median. The machines are shared, so the
# ratios are the figures to quote. Results stay in build/bench-results/.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh

targets=(linux32 linux64 win32)
repetitions=${BENCH_REPETITIONS:-21}
min_time=${BENCH_MIN_TIME:-0.05}   # seconds each repetition of a case runs at least
results=build/bench-results

./scripts/setup.sh
for target in "${targets[@]}"; do
  build_target "$target" || exit 1
done
prepare_wine

# The runs stay on one CPU (BENCH_CPU, by default the last this shell may use;
# "none" lets them move), so that the scheduler does not move a case between CPUs
# while it is timed: this shell is pinned, and every program it starts from here on
# with it. Wine's server is started first, outside that CPU, and kept for the runs,
# so that it does not take turns with the program it serves.
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
cpu=${BENCH_CPU:-$(taskset -pc $$ 2>/dev/null | sed 's/.*[,: -]//')}
if [ "$cpu" != none ] && [ -n "$cpu" ] && command -v taskset >/dev/null; then
  taskset -pc "$cpu" $$ >/dev/null
fi

rm -rf "$results"
mkdir -p "$results"
for target in "${targets[@]}"; do
  echo "== benchmarks: $target" >&2
  extra=()
  [ "$target" = linux64 ] && extra=(--write-inputs="$results/inputs")
  # Under Wine the bench cannot run 7z: the Deflate64 archive the linux64 run wrote.
  [ "$target" = win32 ] && extra=(--deflate64-archive="Z:$PWD/$results/inputs/deflate64.zip")
  run_for_target "$target" "build/$target/bench/presspack_bench$(exe_suffix "$target")" \
    --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_min_time="$min_time" \
    --benchmark_out="$results/$target.json" --benchmark_out_format=json \
    "${extra[@]}" >"$results/$target.txt"
done

python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
echo "== CPython's zlib" >&2
"$python" bench/python_peer.py "$results/inputs" "$repetitions" >"$results/python.json"

files=()
for target in "${targets[@]}"; do files+=("$results/$target.json"); done
"$python" bench/report.py --inputs "$results/inputs" --peer "$results/python.json" "${files[@]}" |
  tee "$results/table.txt"
