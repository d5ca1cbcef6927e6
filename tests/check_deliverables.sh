#!/usr/bin/env bash
# Checks the built deliverables themselves: what they export and import, that
# they start without global constructors, and that only Presspack carries zlib.
# Usage: check_deliverables.sh <target> <Presspack file> <Clickwave file>
set -u
target=$1 presspack=$2 clickwave=$3
failures=0 checks=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
pass() { checks=$((checks + 1)); }

# The tools that read the target's files, and the file format it must build.
case "$target" in
  win32) windows=1 format=pei-i386 objdump=i686-w64-mingw32-objdump nm=i686-w64-mingw32-nm ;;
  win64) windows=1 format=pei-x86-64 objdump=x86_64-w64-mingw32-objdump nm=x86_64-w64-mingw32-nm ;;
  linux32*) windows=0 format=elf32-i386 objdump=objdump nm=nm ;;
  *) windows=0 format=elf64-x86-64 objdump=objdump nm=nm ;;
esac

for f in "$presspack" "$clickwave"; do
  name=$(basename "$f")
  [ -f "$f" ] || { fail "$name: not built"; continue; }
  # A host of the other width cannot load it at all.
  built=$($objdump -f "$f" | awk '/file format/{print $NF}')
  [ "$built" = "$format" ] && pass || fail "$name is $built, want $format"
  if [ "$windows" = 1 ]; then
    # Export table: exactly one name, undecorated (cdecl, no @n suffix, no underscore).
    exports=$($objdump -p "$f" | awk '/\[Ordinal\/Name Pointer\] Table/{t=1;next} t&&/^[ \t]*\[/{print $NF} t&&/^$/{t=0}')
    [ "$exports" = "REALPluginMain" ] && pass || fail "$name exports [$exports], want only REALPluginMain"
    imports=$($objdump -p "$f" | awk '/DLL Name:/{print $3}' | sort | tr '\n' ' ')
    [ "$imports" = "KERNEL32.dll msvcrt.dll " ] && pass || fail "$name imports from [$imports], want KERNEL32.dll and msvcrt.dll only"
  else
    exports=$($nm -D --defined-only "$f" | awk '{print $3}' | tr '\n' ' ')
    [ "$exports" = "REALPluginMain " ] && pass || fail "$name defines dynamic symbols [$exports], want only REALPluginMain"
    needed=$(readelf -d "$f" | awk '/NEEDED/{print $5}' | tr -d '[]' | tr '\n' ' ')
    case "$needed" in *libz*|*libstdc++*|*libgcc_s*) fail "$name needs [$needed]: zlib and the C++ runtime must be linked in";; *) pass;; esac
  fi
  # Records are constant data and nothing runs before REALPluginMain.
  ctors=$($nm "$f" 2>/dev/null | grep -c '_GLOBAL__sub_I' || true)
  [ "$ctors" = 0 ] && pass || fail "$name has $ctors global constructor(s)"
done

if [ -f "$presspack" ] && [ -f "$clickwave" ]; then
  grep -q 'Mark Adler' "$presspack" && pass || fail "$(basename "$presspack") does not carry zlib"
  if grep -q 'Mark Adler' "$clickwave" || $nm "$clickwave" | grep -qwE '_?(deflate|inflate|crc32|adler32)'; then
    fail "$(basename "$clickwave") carries zlib"
  else
    pass
  fi
fi

echo "$checks passed, $failures failed"
[ "$failures" = 0 ]
