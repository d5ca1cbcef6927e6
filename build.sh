#!/usr/bin/env bash
# Builds the deliverables of every target into dist/, installing the toolchains
# first when they are missing, packs each target's dist/<target>/ into one
# archive dist/presspack-clickwave-<version>-<target>.zip with their SHA-256 in
# dist/SHA256SUMS, lists what each plug-in registers into
# build/plugin-list.txt, and ends with a short summary of what it built.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh

./scripts/setup.sh
for target in "${DELIVERABLE_TARGETS[@]}"; do
  build_target "$target" || exit 1
done
prepare_wine

listing=build/plugin-list.txt
: >"$listing"
problems=()
summary=()
for target in "${DELIVERABLE_TARGETS[@]}"; do
  project_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "build/$target/CMakeCache.txt")
  for plugin in Presspack Clickwave; do
    file=$(deliverable_file "$target" "$plugin")
    out=$(run_for_target "$target" "build/$target/standin/plugin-list$(exe_suffix "$target")" "$file" 2>&1) ||
      problems+=("$file")
    { echo "== $file"; echo "$out"; echo; } >>"$listing"
    # A Windows plug-in's version comes from its own version resource.
    version=$(sed -n "s/^' version [^ ]* \([^ ]*\) .*/\1/p" <<<"$out")
    if [ -n "$version" ]; then version="$version (version resource)"; else version="$project_version"; fi
    summary+=("$(printf '  %-26s %8s bytes  %s' "$file" "$(stat -c %s "$file")" "$version")")
  done
done

python3 scripts/release-archives.py dist "$project_version" dist "${DELIVERABLE_TARGETS[@]}" || exit 1

echo
echo "Deliverables:"
printf '%s\n' "${summary[@]}"
texts=$(cd "dist/${DELIVERABLE_TARGETS[0]}" && echo *.txt)
echo "Beside them in each dist/<target>/: ${texts// /, }"
echo "Archives, one per target (SHA-256 in dist/SHA256SUMS):"
while read -r digest name; do
  printf '  %-46s %8s bytes  SHA-256 %s\n' "dist/$name" "$(stat -c %s "dist/$name")" "$digest"
done <dist/SHA256SUMS
echo "Debug symbols: build/<target>/symbols/"
echo "What each plug-in registers: $listing"
if [ ${#problems[@]} -ne 0 ]; then
  echo "plugin-list found problems in: ${problems[*]} (see $listing)"
  exit 1
fi
