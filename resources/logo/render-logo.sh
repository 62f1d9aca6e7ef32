#!/bin/sh
# Renders resources/logo/quillmar-audio-logo.svg into the 391 x 99 RGBA PNG
# that the plug-in embeds. Run it after editing the SVG and commit both files.
#   usage: resources/logo/render-logo.sh [build-dir]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${1:-$root/build}"
cmake --build "$build" --target velmora_render_logo
"$build/velmora_render_logo" "$root/resources/logo/quillmar-audio-logo.svg" \
    "$root/resources/logo/quillmar-audio-logo.png" 391 99
