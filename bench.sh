#!/usr/bin/env bash
# Builds what the benchmarks need, runs them on linux32, linux64 and win32 (under
# Wine), then prints one table: case, input, plug-in MB/s, zlib's (or a peer's)
# MB/s and their ratio for each target. Each case times the plug-in, zlib and
# the peers (CPython's zlib and zipfile, Info-ZIP zip and unzip, through one
# long-lived CPython process that the benchmark feeds case by case) in turn.
# Each figure is the median of BENCH_REPETITIONS runs (default 21) of at least
# BENCH_MIN_TIME seconds (default 0.05), the cases interleaved at random; each
# run of a case gives its own ratios, and the ratio shown is their median. The
# machines are shared, so the ratios are the figures to quote. Results stay in
# build/bench-results/.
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
# so that it does not take turns with the program it serves. The rows that set a
# thread count (once ZipArchiveQRT has Threads) run apart, on every CPU the shell
# had.
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
every_cpu=$(taskset -pc $$ 2>/dev/null | sed 's/.*: //') || every_cpu=""
cpu=${BENCH_CPU:-$(taskset -pc $$ 2>/dev/null | sed 's/.*[,: -]//')}
if [ "$cpu" != none ] && [ -n "$cpu" ] && command -v taskset >/dev/null; then
  taskset -pc "$cpu" $$ >/dev/null
fi

# The rows with thread counts exist once ZipArchiveQRT has a Threads property.
# (The listing is read whole: grep -q would stop at the match, and the listing's
# broken pipe would fail the test under pipefail.)
has_threads=false
if build/linux64/standin/plugin-list dist/linux64/Presspack.so | grep -E '^  Threads As ' >/dev/null; then
  has_threads=true
fi

rm -rf "$results"
mkdir -p "$results"
files=()
for target in "${targets[@]}"; do
  echo "== benchmarks: $target" >&2
  bench="build/$target/bench/presspack_bench$(exe_suffix "$target")"
  common=(--benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true
          --benchmark_report_aggregates_only=true --benchmark_min_time="$min_time"
          --benchmark_out_format=json)
  # Under Wine the bench cannot run 7z: the Deflate64 archive the linux64 run wrote.
  extra=()
  [ "$target" = linux64 ] && extra=(--write-deflate64="$results/deflate64.zip")
  [ "$target" = win32 ] && extra=(--deflate64-archive="Z:$PWD/$results/deflate64.zip")
  run_for_target "$target" "$bench" "${common[@]}" --benchmark_filter=-threads \
    --benchmark_out="$results/$target.json" "${extra[@]}" >"$results/$target.txt"
  files+=("$results/$target.json")
  $has_threads || continue
  if [ -n "$every_cpu" ] && [ "$cpu" != none ]; then
    threads=(taskset -c "$every_cpu")
  else
    threads=()
  fi
  "${threads[@]}" bash -c 'source scripts/common.sh; run_for_target "$@"' _ "$target" "$bench" \
    "${common[@]}" --benchmark_filter=threads --benchmark_out="$results/$target-threads.json" \
    >"$results/$target-threads.txt"
  files+=("$results/$target-threads.json")
done

python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
"$python" bench/report.py "${files[@]}" | tee "$results/table.txt"
