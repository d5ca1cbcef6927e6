#!/usr/bin/env bash
# Runs libzip's own regression suite (every case of its regress/ folder, through its
# runner and NiHTest.pm) in <work folder>, where the build put its test programs,
# built against the plug-in's libzip and zlib. Prints each case that did not pass
# with the reason, and a summary; fails when any case fails.
# Usage: libzip_regress.sh <libzip's regress folder> <work folder>
set -u
src=$1 work=$2
cd "$work" || exit 1

# The large inputs that libzip's build unpacks before its tests.
for input in manyfiles-zip.zip bigzero-zip.zip; do
  cmake -E tar x "$src/$input" || exit 1
done

# Cases that need a shared libzip to preload a library into (preload) or a file
# system that clones files (precheck ./can_clone_file) are skipped by the runner
# itself, as would be those that need a feature not built in (features ...):
# encryption, bzip2 and LZMA/XZ (CRYPTO, LIBBZ2, LIBLZMA) are.
passed=0 failed=0 skipped=0 differing=0
failures="" skips=""

# Cases whose expected archives or output the plug-in's libzip edits change on
# purpose (cmake/libzip.cmake says why): each must fail; one that passes means its
# edit is gone.
declare -A differs=(
  # Local extra fields kept in their own order, not merged into the central ones.
  [extra_delete]=1 [extra_set_modify_c]=1 [extra_set_modify_l]=1 [rename_utf8_encmismatch]=1
  # A replaced entry keeps its name bytes and Unicode Path extra as stored.
  [utf-8-standardization]=1
)

for case in "$src"/*.test; do
  name=$(basename "$case" .test)
  output=$(perl ./runtest "$case" 2>&1)
  status=$?
  if [ -n "${differs[$name]:-}" ]; then
    if [ "$status" = 1 ]; then
      differing=$((differing + 1))
    else
      failed=$((failed + 1))
      failures+="  $name (exit $status): listed as changed by the plug-in's edits, but did not fail"$'\n'
    fi
    continue
  fi
  case $status in
    0) passed=$((passed + 1)) ;;
    77)
      # The runner says nothing on a skip: its reason is the case's requirement.
      skipped=$((skipped + 1))
      reason=$(grep -E '^(features|preload|precheck) ' "$case" | tr '\n' ' ')
      skips+="  $name: skipped, needs ${reason% }"$'\n'
      ;;
    *)
      failed=$((failed + 1))
      failures+="  $name (exit $status):"$'\n'"$(perl ./runtest -v "$case" 2>&1 | tail -n 30 | sed 's/^/    /')"$'\n'
      ;;
  esac
done
[ -n "$skips" ] && printf 'Not run here:\n%s' "$skips"
[ -n "$failures" ] && printf 'FAILED:\n%s' "$failures"
echo "libzip regress: $passed passed, $differing changed by the plug-in's edits, $skipped skipped, $failed failed"
[ "$failed" = 0 ]
