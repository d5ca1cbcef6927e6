#!/usr/bin/env bash
# Builds the deliverables of every target into dist/, installing the
# toolchains first when they are missing, then lists what each plug-in registers.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh

./scripts/setup.sh
for target in "${DELIVERABLE_TARGETS[@]}"; do
  build_target "$target"
done
prepare_wine

for target in "${DELIVERABLE_TARGETS[@]}"; do
  for plugin in Presspack Clickwave; do
    file=$(deliverable_file "$target" "$plugin")
    echo "== $file"
    run_for_target "$target" "build/$target/standin/plugin-list$(exe_suffix "$target")" "$file"
  done
done
