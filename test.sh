#!/usr/bin/env bash
# Sets up, builds every target (the deliverables and an AddressSanitizer +
# UndefinedBehaviorSanitizer build of linux32) and runs every test suite.
# Exits non-zero when anything fails.
set -uo pipefail
cd "$(dirname "$0")"
source scripts/common.sh

./scripts/setup.sh || exit 1
targets=("${DELIVERABLE_TARGETS[@]}" linux32-asan)
for target in "${targets[@]}"; do
  build_target "$target" || { echo "build of $target failed"; exit 1; }
done
prepare_wine || exit 1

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
