#!/usr/bin/env bash
# Fetches and unpacks one Debian source package by name and version with apt's
# own client, and prints the folder it unpacked to. apt runs on a private state
# under <root>/apt (its own deb-src list for the suites the system uses, its own
# lists and cache), so the system's apt configuration is left as it is; apt
# checks what it fetches against the signed index, and dpkg-source checks the
# files against the .dsc (the .dsc's own signature needs no keyring here: the
# signed index already vouches for it). Safe to run again: an unpacked package is reused.
# Usage: debian-source.sh <name> <version> <root>
set -euo pipefail
name=$1 version=$2 root=$3
# The folder is named after the upstream version: without Debian's revision, and
# without an epoch ("1:"), whose colon a path list or a make rule would misread.
upstream=${version#*:}
upstream=${upstream%-*}
dest="$root/$name-$upstream"

mkdir -p "$root"
root=$(cd "$root" && pwd)
exec 9>"$root/.lock"
flock 9
if [ -f "$dest/.unpacked" ]; then
  echo "$dest"
  exit 0
fi

state="$root/apt"
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/sources.list.d"
: >"$state/sources.list"
# Source packages come from the archive the system already installs from: its
# Debian entries, asked for sources instead of binaries.
{
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /debian-archive-keyring/ && /(^|\n)Types:[^\n]*deb/ {
           sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
  done
} >"$state/sources.list.d/debian-src.sources"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  awk '$1 == "deb" && /\/debian/ { $1 = "deb-src"; print }' "$f"
done >"$state/sources.list"
if [ ! -s "$state/sources.list" ] && [ ! -s "$state/sources.list.d/debian-src.sources" ]; then
  echo "debian-source: the system's apt sources name no Debian archive" >&2
  exit 1
fi
apt_private=(-o "Dir::State::Lists=$state/lists"
             -o "Dir::Etc::sourcelist=$state/sources.list"
             -o "Dir::Etc::sourceparts=$state/sources.list.d"
             -o "Dir::Cache=$state/cache"
             -o "APT::Sandbox::User=root")
if ! ls "$state/lists/"*Sources* >/dev/null 2>&1; then
  apt-get "${apt_private[@]}" update -qq >&2
fi

work="$root/.fetch-$name"
rm -rf "$work" "$dest"
mkdir -p "$work"
(cd "$work" && apt-get "${apt_private[@]}" source -qq --download-only "$name=$version" >&2)
(cd "$work" && dpkg-source -x ./*.dsc unpacked >&2)
mv "$work/unpacked" "$dest"
touch "$dest/.unpacked"
rm -rf "$work"
echo "$dest"
