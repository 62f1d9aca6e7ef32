#!/bin/sh
# Renders the README's picture of the plug-in window: the real editor over a
# processor playing a loud programme, at the design size, after five seconds of
# meter movement. Needs no display. Writes docs/velmora-window.png (or the file
# given as the first argument).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${VELMORA_BUILD_DIR:-$root/build}"
out="${1:-$root/docs/velmora-window.png}"

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" --target velmora_editor_gallery
mkdir -p "$(dirname "$out")"
case "$out" in /*) ;; *) out="$(pwd)/$out" ;; esac
"$build/velmora_editor_gallery" --picture "$out"
