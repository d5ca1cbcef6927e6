#!/usr/bin/env bash
# Installs the toolchains that the targets need (clang and libFuzzer for the
# fuzz targets among them), when they are missing.
# Safe to run again: it does nothing once everything is present.
# The zip tests compare with Info-ZIP zip/unzip, 7z, bsdtar and CPython's zipfile
# (/usr/bin/python3); jar only where a JDK is installed (its cases skip otherwise).
# cmark-gfm renders the shipped pages as GitHub does, for the docs_render test.
set -euo pipefail

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

pkgs=(cmake ninja-build g++ gzip
      g++-mingw-w64-i686 libz-mingw-w64-dev
      gcc-multilib g++-multilib lib32z1-dev zlib1g-dev
      googletest
      clang-14 libclang-rt-14-dev libfuzzer-14-dev
      g++-mingw-w64-x86-64-posix
      wine wine32:i386 wine64
      dpkg-dev libbenchmark-dev python3
      pigz python3-websockets zip unzip p7zip-full libarchive-tools
      cmark-gfm)
for p in "${pkgs[@]}"; do have_pkg "$p" || need+=("$p"); done

if [ ${#need[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages (${need[*]}); run as root to install them" >&2
  exit 1
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${need[@]}"
