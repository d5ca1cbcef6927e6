# Shared by build.sh and test.sh.
DELIVERABLE_TARGETS=(win32 linux32 linux64)

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

build_target() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1"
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
