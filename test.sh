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
  build_target "$target" || exit 1
done
prepare_wine || exit 1

failed=()
for target in "${targets[@]}"; do
  echo "=== tests: $target"
  ctest --preset "$target" || failed+=("$target")
done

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
