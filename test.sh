#!/usr/bin/env bash
# Sets up, builds every target (the deliverables, an AddressSanitizer +
# UndefinedBehaviorSanitizer build of linux32, and the fuzz targets of
# linux64-fuzz) and runs every test suite; on linux64-fuzz that is the replay of
# every kept fuzz input and a short run of each fuzz target.
# Exits non-zero when anything fails.
set -uo pipefail
cd "$(dirname "$0")"
source scripts/common.sh

./scripts/setup.sh || exit 1
targets=("${DELIVERABLE_TARGETS[@]}" linux32-asan linux64-fuzz)
for target in "${targets[@]}"; do
  build_target "$target" || { echo "build of $target failed"; exit 1; }
done
prepare_wine

failed=()
for target in "${targets[@]}"; do
  echo "=== tests: $target"
  ctest --preset "$target" || failed+=("$target")
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "test suites failed on: ${failed[*]}"
  exit 1
fi
echo "all test suites passed on: ${targets[*]}"
