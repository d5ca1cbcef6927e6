#!/usr/bin/env bash
# Checks the built deliverables as they ship: what they export and import, that
# they start without global constructors, that only Presspack carries zlib, that
# they are stripped with their symbols kept aside, that a Windows plug-in has its
# version resource, and that no path of the build machine is left in any file of
# the dist folder.
#
# Usage: check_deliverables.sh <pe|elf> <version> <symbols folder> <Presspack file> <Clickwave file>
# The toolchain's own tools come in OBJDUMP and NM; FILE_FORMAT names the file
# format of the target's width as objdump does (pei-i386, pei-x86-64, elf32-i386,
# elf64-x86-64); MACHINE_PATHS holds the build machine's paths (source and build
# folders) separated by colons.
set -u
format=$1 version=$2 symbols=$3 presspack=$4 clickwave=$5
objdump=${OBJDUMP:-objdump} nm=${NM:-nm}
failures=0 checks=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
pass() { checks=$((checks + 1)); }
expect() { if eval "$1"; then pass; else fail "$2"; fi; }

# The oldest glibc that the Linux builds load on, as the installing page names it.
glibc_documented=$(sed -n 's/.*glibc \([0-9][0-9.]*\) or later.*/\1/p' \
  "$(dirname "$0")/../docs/installing.md" | head -n 1)

symbols_of() { echo "$symbols/$(basename "$1").debug"; }

# Every symbol of a deliverable into $listing, read from its kept symbols file,
# since the file itself is stripped. A listing without the entry point means the
# symbols could not be read, and the checks built on it would pass on nothing.
read_symbols() {
  listing=$($nm "$(symbols_of "$1")" 2>/dev/null)
  grep -qwE '_?REALPluginMain' <<<"$listing" && return 0
  fail "$(basename "$1"): no symbols read from $(symbols_of "$1")"
  return 1
}

section_names() { $objdump -h "$1" 2>/dev/null | awk '$1 ~ /^[0-9]+$/ {print $2}'; }

# The fixed part of a version resource, as it lies in the file: the signature
# 0xFEEF04BD, structure version 1.0, then the file version's two 32-bit words
# (major and minor, patch and 0), all little-endian.
le16() { printf '%02x%02x' $(($1 & 255)) $(($1 >> 8)); }
fixed_version_hex() {
  local major minor patch
  IFS=. read -r major minor patch <<<"$version"
  echo "bd04effe00000100$(le16 "$minor")$(le16 "$major")$(le16 0)$(le16 "$patch")"
}

for f in "$presspack" "$clickwave"; do
  name=$(basename "$f")
  [ -f "$f" ] || { fail "$name: not built"; continue; }
  sections=$(section_names "$f" | tr '\n' ' ')
  # A host of the other width cannot load the file at all.
  built=$($objdump -f "$f" | awk '/file format/{print $NF}')
  expect '[ "$built" = "${FILE_FORMAT:-unset}" ]' "$name is $built, want ${FILE_FORMAT:-unset}"

  if [ "$format" = pe ]; then
    # Export table: exactly one name, undecorated (cdecl, no @n suffix, no underscore).
    exports=$($objdump -p "$f" | awk '/\[Ordinal\/Name Pointer\] Table/{t=1;next} t&&/^[ \t]*\[/{print $NF} t&&/^$/{t=0}')
    expect '[ "$exports" = "REALPluginMain" ]' "$name exports [$exports], want only REALPluginMain"
    imports=$($objdump -p "$f" | awk '/DLL Name:/{print $3}' | sort | tr '\n' ' ')
    # Presspack's libzip also takes ADVAPI32.dll, which every Windows since NT has,
    # and only these four calls of it: CryptGenRandom (with CryptAcquireContextA
    # and CryptReleaseContext), which seeds mbed TLS's random bytes for encryption,
    # and GetSecurityInfo, with which a changed archive keeps the old one's security.
    wanted="KERNEL32.dll msvcrt.dll "
    [ "$name" = "Presspack.dll" ] && wanted="ADVAPI32.dll KERNEL32.dll msvcrt.dll "
    expect '[ "$imports" = "$wanted" ]' "$name imports from [$imports], want [$wanted]"
    if [ "$name" = "Presspack.dll" ]; then
      advapi=$($objdump -p "$f" | awk '/DLL Name:/ {dll = $3; next} /^$/ {dll = ""}
        dll == "ADVAPI32.dll" && NF == 3 && $1 ~ /^[0-9a-f]+$/ {print $3}' | sort | tr '\n' ' ')
      advapi_wanted="CryptAcquireContextA CryptGenRandom CryptReleaseContext GetSecurityInfo "
      expect '[ "$advapi" = "$advapi_wanted" ]' "$name calls [$advapi] of ADVAPI32.dll, want [$advapi_wanted]"
    fi

    # The version resource: its strings (UTF-16) and its fixed file version.
    resource=$(strings -a -el "$f")
    plugin=${name%.*}
    for field in "FileVersion:$version" "ProductVersion:$version" "ProductName:$plugin" \
                 "OriginalFilename:$name" "InternalName:$plugin"; do
      key=${field%%:*} want=${field#*:}
      got=$(grep -A1 -x "$key" <<<"$resource" | sed -n 2p)
      expect '[ "$got" = "$want" ]' "$name version resource: $key is [$got], want [$want]"
    done
    description=$(grep -A1 -x FileDescription <<<"$resource" | sed -n 2p)
    expect '[ -n "$description" ]' "$name version resource has no FileDescription"
    copyright=$(grep -A1 -x LegalCopyright <<<"$resource" | sed -n 2p)
    expect '[[ "$copyright" == Copyright* ]]' "$name version resource: LegalCopyright is [$copyright]"
    fixed=$(fixed_version_hex)
    expect 'od -An -v -tx1 "$f" | tr -d " \n" | grep -q "$fixed"' \
      "$name has no fixed version info for $version (bytes $fixed)"
  else
    # A stripped shared object keeps its dynamic symbol table, which is what the
    # loader reads, so nm -D still sees the exports.
    exports=$($nm -D --defined-only "$f" | awk '{print $3}' | tr '\n' ' ')
    expect '[ "$exports" = "REALPluginMain " ]' "$name defines dynamic symbols [$exports], want only REALPluginMain"
    needed=$(readelf -d "$f" | awk '/NEEDED/{print $5}' | tr -d '[]' | tr '\n' ' ')
    expect '[ -n "$needed" ] && ! [[ "$needed" =~ libz|libstdc\+\+|libgcc_s ]]' \
      "$name needs [$needed]: zlib and the C++ runtime must be linked in, the C library needed"
    # The newest glibc symbol version it asks for, no newer than the glibc that
    # docs/installing.md promises ("glibc 2.17 or later"; host/glibc_compat.cpp).
    expect '[ -n "$glibc_documented" ]' "docs/installing.md names no \"glibc N or later\""
    above=$($objdump -T "$f" | awk -v most="${glibc_documented:-0}" '
      function newer(a, b,   x, y, i, n) {
        n = split(a, x, "."); split(b, y, ".")
        for (i = 1; i <= n || i in y; i++) if (x[i] + 0 != y[i] + 0) return x[i] + 0 > y[i] + 0
        return 0
      }
      match($0, /GLIBC_[0-9.]+/) {
        v = substr($0, RSTART + 6, RLENGTH - 6)
        if (newer(v, most)) printf "%s@GLIBC_%s ", $NF, v
      }')
    expect '[ -z "$above" ]' "$name needs a glibc newer than $glibc_documented: $above"
  fi

  # Stripped, with the debug information kept aside and linked by name.
  expect '$nm "$f" 2>&1 | grep -q "no symbols"' "$name still has a symbol table"
  expect '! [[ "$sections" == *.debug_* ]]' "$name still has debug sections: $sections"
  expect '[[ "$sections" == *.gnu_debuglink* ]] && strings -a "$f" | grep -qxF "$name.debug"' \
    "$name has no debug link to $name.debug"
  expect '[[ "$(section_names "$(symbols_of "$f")" | tr "\n" " ")" == *.debug_info* ]]' \
    "$(symbols_of "$f") holds no debug information"

  # Records are constant data and nothing runs before REALPluginMain.
  if read_symbols "$f"; then
    ctors=$(grep -c '_GLOBAL__sub_I' <<<"$listing")
    expect '[ "$ctors" = 0 ]' "$name has $ctors global constructor(s)"
  fi
done

if [ -f "$presspack" ] && [ -f "$clickwave" ]; then
  expect 'grep -q "Mark Adler" "$presspack"' "$(basename "$presspack") does not carry zlib"
  if read_symbols "$clickwave"; then
    expect '! grep -q "Mark Adler" "$clickwave" && ! grep -qwE "_?(deflate|inflate|crc32|adler32)" <<<"$listing"' \
      "$(basename "$clickwave") carries zlib"
  fi
fi

# No path of the build machine in anything that ships, in 8-bit or UTF-16 text.
dist=$(dirname "$presspack")
IFS=: read -r -a machine_paths <<<"${MACHINE_PATHS:-}"
expect '[ ${#machine_paths[@]} -gt 0 ]' "no build machine paths given in MACHINE_PATHS"
for f in "$dist"/*; do
  [ -f "$f" ] || continue
  text=$( (strings -a -n 6 "$f"; strings -a -n 6 -el "$f") )
  found=""
  for p in "${machine_paths[@]}"; do
    [ -n "$p" ] && grep -qF "$p" <<<"$text" && found+=" $p"
  done
  found+=$(grep -oE '(^|[^[:alnum:]_.-])/(home|root|tmp|usr|build|work|opt|srv|mnt)/[[:alnum:]_.-]+' <<<"$text" |
           head -3 | sed 's/^[^/]*/ /' | tr -d '\n')
  expect '[ -z "$found" ]' "$(basename "$f") contains build machine paths:$found"
done

# The texts beside the plug-ins: README.txt of this version, whose "Files" list
# names every other file and folder there (the plug-ins aside) and only those;
# the reference for users, with the target's line endings: the README's part
# before "## Developing", CHANGELOG.md and the pages of docs/ but the developer
# pages, those that the README's "Developing" part links, each as in the source
# with its links to developer pages turned into their text; no developer page.
readme=$dist/README.txt
expect '[ -f "$readme" ] && [ "$(head -n 1 "$readme" | tr -d "\r")" = "Presspack and Clickwave $version" ]' \
  "README.txt is missing or not headed \"Presspack and Clickwave $version\""
listed=$(tr -d '\r' <"$readme" 2>/dev/null | sed -n '/^Files$/,/^$/p' | sed -n 's/^  \([^ ,]\+\(, [^ ,]\+\)*\) .*/\1/p' |
         tr ',' '\n' | tr -d ' ' | sed 's|/$||' | sort)
present=$(cd "$dist" && ls -A | grep -vE '^(Presspack|Clickwave)\.(dll|so)$' | sort)
expect '[ -n "$listed" ] && [ "$listed" = "$present" ]' \
  "README.txt lists [$(echo $listed)] but $dist holds [$(echo $present)]"
source_dir=$(cd "$(dirname "$0")/.." && pwd)
developer_pages=$(sed -n '/^## Developing$/,$p' "$source_dir/README.md" |
                  grep -o '](docs/[^)#]*\.md' | sed 's|^](docs/||' | sort -u)
expect '[ -n "$developer_pages" ]' "the README's \"## Developing\" part links no page of docs/"
developer_names=$(echo $developer_pages | sed 's/\./\\./g; s/ /|/g')
# A page as it ships: CRLF as LF, a link to a developer page as its text.
as_shipped() { tr -d '\r' | sed -E "s/\[([^]]*)\]\(([^)]*\/)?($developer_names)(#[^)]*)?\)/\1/g"; }
# The README's part for users: up to its "## Developing", without the blank lines before it.
user_part() { sed '/^## Developing$/,$d' | sed -e ':a' -e '/^\n*$/{$d;N;ba' -e '}'; }
expect '[ -f "$dist/README.md" ] && cmp -s <(as_shipped <"$dist/README.md") <(user_part <"$source_dir/README.md" | as_shipped)' \
  "$dist/README.md is not the source README's part before \"## Developing\""
expect '! grep -q "^## Developing" "$dist/README.md"' "$dist/README.md holds the README's Developing part"
user_pages=$(cd "$source_dir" && ls docs/*.md | grep -vxF "$(echo "$developer_pages" | sed 's|^|docs/|')")
for page in CHANGELOG.md $user_pages; do
  expect '[ -f "$dist/$page" ] && cmp -s <(as_shipped <"$dist/$page") <(as_shipped <"$source_dir/$page")' \
    "$dist/$page is not the source's $page"
done
for page in $developer_pages; do
  expect '[ ! -e "$dist/docs/$page" ]' "$dist/docs/$page ships, a developer page"
done
expect '[ "$(cd "$dist" && ls docs/*.md 2>/dev/null)" = "$user_pages" ]' \
  "$dist/docs/ holds other pages than the source's pages for users"
for page in README.md CHANGELOG.md $user_pages; do
  expect '! grep -qE "\]\(([^)]*/)?($developer_names)" "$dist/$page"' \
    "$dist/$page links a developer page, which does not ship"
done

echo "$checks passed, $failures failed"
[ "$failures" = 0 ]
