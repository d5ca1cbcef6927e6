# Shared by build.sh and test.sh.
DELIVERABLE_TARGETS=(win32 win64 linux32 linux64)

# The one time that release files carry (the archives' member times) is the
# commit's, so that every build of a commit gives the same bytes; a tree without
# git takes a fixed time. A time given from outside is kept.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$(dirname "${BASH_SOURCE[0]}")/.." log -1 --format=%ct 2>/dev/null) ||
    SOURCE_DATE_EPOCH=""
  : "${SOURCE_DATE_EPOCH:=1767225600}"  # 2026-01-01 00:00:00 UTC
fi
export SOURCE_DATE_EPOCH

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# The project's own Wine prefix, never the user's: 64-bit, so that it runs the
# win32 and the win64 programs alike. The CMake test presets name the same one.
WINEPREFIX="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/wine"
export WINEPREFIX

# Configures and builds one target. Its output goes to build/<target>.log; when
# the build fails, the failing steps are shown and the target is named.
build_target() {
  local log="build/$1.log"
  mkdir -p build
  echo "building $1"
  if cmake --preset "$1" >"$log" 2>&1 && cmake --build --preset "$1" >>"$log" 2>&1; then
    return 0
  fi
  if grep -q '^FAILED: ' "$log"; then sed -n '/^FAILED: /,$p' "$log" | head -n 60; else tail -n 30 "$log"; fi
  echo "build of $1 failed (full output in $log)"
  return 1
}

is_windows() { case "$1" in win*) return 0 ;; *) return 1 ;; esac; }

exe_suffix() { is_windows "$1" && echo .exe || true; }

deliverable_file() {
  if is_windows "$1"; then echo "dist/$1/$2.dll"; else echo "dist/$1/$2.so"; fi
}

run_for_target() {
  local target=$1; shift
  if is_windows "$target"; then wine "$@"; else "$@"; fi
}

# Creates the Wine prefix once, before tests start in parallel. A prefix made
# while only 32-bit Wine was installed cannot run 64-bit programs ("Bad EXE
# format"), so such a prefix is made anew.
prepare_wine() {
  local arch="$WINEPREFIX/system.reg"
  if [ -f "$arch" ] && ! grep -qx '#arch=win64' "$arch"; then
    echo "replacing the 32-bit Wine prefix $WINEPREFIX"
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
  fi
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w || true
  if ! grep -qx '#arch=win64' "$arch" 2>/dev/null; then
    echo "the Wine prefix $WINEPREFIX is not a 64-bit one: is wine64 installed?" >&2
    return 1
  fi
}
