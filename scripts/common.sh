# Shared by build.sh and test.sh.
DELIVERABLE_TARGETS=(win32 linux32 linux64)

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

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

exe_suffix() { [ "$1" = win32 ] && echo .exe || true; }

deliverable_file() {
  if [ "$1" = win32 ]; then echo "dist/win32/$2.dll"; else echo "dist/$1/$2.so"; fi
}

run_for_target() {
  local target=$1; shift
  if [ "$target" = win32 ]; then wine "$@"; else "$@"; fi
}

# Creates the Wine prefix once, before tests start in parallel.
prepare_wine() {
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w || true
}
