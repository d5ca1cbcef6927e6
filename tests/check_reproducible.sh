#!/usr/bin/env bash
# Checks that the deliverables of one target are the same bytes when they are
# built again from the same source in another folder, later, with another
# TMPDIR, user name and (where the system lets us) host name: the source tree is
# copied, the fetched Debian source packages with it, the target's plug-ins and
# texts are built there, and both dist/<target>/ folders and the release
# archives made from them must be identical. Any file that differs is named.
#
# Usage: tests/check_reproducible.sh <target>
# The target must have been built in this tree first (build_target). Only what
# ships is built the second time (the plug-ins, the libraries in them and the
# texts, not the test programs): for win32 about a minute on a shared machine.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
target=$1
first=$PWD

if ! ls "dist/$target/"* >/dev/null 2>&1; then
  echo "dist/$target/ is empty: build $target first"
  exit 1
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "build/$target/CMakeCache.txt")

work=$(mktemp -d "${TMPDIR:-/tmp}/reproducible-$target.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
second=$work/second-tree
mkdir -p "$second/build/debian-sources" "$work/tmp" "$work/home"
tar -c --exclude=./build --exclude=./dist --exclude=./.git . | tar -x -C "$second" || exit 1
# The unpacked source packages are reused; their apt state is not needed.
for package in build/debian-sources/*/; do
  [ -f "$package/.unpacked" ] && cp -a "$package" "$second/build/debian-sources/"
done

other_host=()
if unshare --uts true 2>/dev/null; then
  other_host=(unshare --uts sh -c 'hostname reproducible-check && exec "$@"' sh)
fi
echo "building $target a second time in $second"
start=$SECONDS
(cd "$second" &&
  env TMPDIR="$work/tmp" HOME="$work/home" USER=second-builder LOGNAME=second-builder \
    "${other_host[@]}" bash -c "cmake --preset $target -DPLUGIN_TESTS=OFF &&
      cmake --build --preset $target --target Presspack Clickwave dist_texts") \
  >"$work/build.log" 2>&1 || {
  tail -n 30 "$work/build.log"
  echo "the second build of $target failed"
  exit 1
}
echo "second build: $((SECONDS - start)) s"

python3 scripts/release-archives.py dist "$version" "$work/archives-first" "$target" &&
  (cd "$second" && python3 scripts/release-archives.py dist "$version" "$work/archives-second" "$target") ||
  exit 1

differ=()
compare_folders() {
  local a=$1 b=$2 label=$3 name
  while read -r name; do
    if [ ! -f "$a/$name" ] || [ ! -f "$b/$name" ]; then
      differ+=("$label/$name (in one build only)")
    elif ! cmp -s "$a/$name" "$b/$name"; then
      differ+=("$label/$name ($(cmp -l "$a/$name" "$b/$name" 2>/dev/null | wc -l) bytes differ)")
    fi
  done < <( (cd "$a" && find . -type f; cd "$b" && find . -type f) | sed 's|^\./||' | sort -u)
}
compare_folders "$first/dist/$target" "$second/dist/$target" "dist/$target"
compare_folders "$work/archives-first" "$work/archives-second" "archives"

# The archive holds exactly the dist folder, in a folder of its own name.
archive=presspack-clickwave-$version-$target
if python3 -m zipfile -e "$work/archives-first/$archive.zip" "$work/unpacked"; then
  diff -r "dist/$target" "$work/unpacked/$archive" >/dev/null ||
    differ+=("$archive.zip: its files are not those of dist/$target/")
else
  differ+=("$archive.zip: cannot be unpacked")
fi

if [ ${#differ[@]} -ne 0 ]; then
  echo "not reproducible: $target"
  printf '  %s\n' "${differ[@]}"
  exit 1
fi
echo "$target reproducible: dist/$target/ and $archive.zip are the same bytes in both builds"
