#!/usr/bin/env bash
# Sets up, builds every target (the deliverables, an AddressSanitizer +
# UndefinedBehaviorSanitizer build of linux32, a ThreadSanitizer build of linux64
# for the zip class's threads, and the fuzz targets of linux64-fuzz) and runs every
# test suite; on linux64-fuzz that is the replay of every kept fuzz input and a
# short run of each fuzz target. Last, win32's
# deliverables are built once more in another folder and must be the same bytes.
# Exits non-zero when anything fails.
set -uo pipefail
cd "$(dirname "$0")"
source scripts/common.sh

./scripts/setup.sh || exit 1
targets=("${DELIVERABLE_TARGETS[@]}" linux32-asan linux64-tsan linux64-fuzz)
for target in "${targets[@]}"; do
  build_target "$target" || exit 1
done
prepare_wine || exit 1

# Every target's tests run here, so linux64's zip_same_bytes finds each target's
# archive (written by its zip_threads_test) and fails on one that is missing.
export PLUGIN_EVERY_TARGET=1
failed=()
for target in "${targets[@]}"; do
  echo "=== tests: $target"
  ctest --preset "$target" || failed+=("$target")
done

# One Windows target built again elsewhere must give the same bytes.
echo "=== reproducible build: win32"
tests/check_reproducible.sh win32 || failed+=("win32 (reproducible build)")

# Corpus cases skip with one reason per target when the corpus is absent; CTest
# listed them as not run above.
for target in "${targets[@]}"; do
  grep -h '^corpus absent: ' "build/$target/Testing/Temporary/LastTest.log" 2>/dev/null | sort -u |
    sed "s/^corpus absent: /corpus cases skipped on $target: /"
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "test suites failed on: ${failed[*]}"
  exit 1
fi
echo "all test suites passed on: ${targets[*]}"
