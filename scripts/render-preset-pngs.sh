#!/bin/sh
# Renders the preset strip, its menus, call-outs and alerts to PNGs in
# <build>/png/presets (the PresetGallery test), on a virtual display.
#
#   scripts/render-preset-pngs.sh [build-dir]
#
# The framework takes several window-manager atoms (WM_STATE, _NET_WM_STATE,
# ...) only if they exist, and a bare Xvfb has no window manager to create
# them; a small client creates them first and stays connected while the test
# runs (the server forgets its atoms when its last client leaves).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-${VELMORA_BUILD_DIR:-$root/build}}"

cmake --build "$build" --target velmora_tests -j4
xvfb-run -a python3 - "$build/velmora_tests" <<'PY'
import ctypes, subprocess, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XFlush.argtypes = [ctypes.c_void_p]
display = x.XOpenDisplay(None)
assert display, "no display"
for name in ("WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
             "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
             "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_FRAME_EXTENTS", "_NET_WORKAREA"):
    x.XInternAtom(display, name.encode(), 0)
x.XFlush(display)
sys.exit(subprocess.call([sys.argv[1], "--gtest_filter=PresetGallery.*"]))
PY
ls "$build/png/presets"
