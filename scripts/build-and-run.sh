#!/bin/sh
# Builds Velmora (VST3, LV2, Standalone) in Release, installs the VST3 and LV2
# into the user's plug-in folders and starts the Standalone app; on a machine
# without a display it renders a generated signal through the installed LV2
# with a real LV2 host instead.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${VELMORA_BUILD_DIR:-$root/build}"
jobs=$(nproc 2>/dev/null || echo 2)

"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target Velmora_VST3 Velmora_LV2 Velmora_Standalone -j "$jobs"

artefacts="$build/Velmora_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/Velmora.vst3" "$HOME/.lv2/Velmora.lv2"
cp -R "$artefacts/VST3/Velmora.vst3" "$HOME/.vst3/"
cp -R "$artefacts/LV2/Velmora.lv2" "$HOME/.lv2/"
echo "Installed $HOME/.vst3/Velmora.vst3 and $HOME/.lv2/Velmora.lv2"

if [ -n "${DISPLAY:-}" ]; then
    echo "Starting the Standalone app"
    exec "$artefacts/Standalone/Velmora"
fi

# Headless: a loud test programme (a 440 Hz tone pushed over full scale with
# pink noise) through the installed plug-in, hosted by lv2file.
out="$build/render"
mkdir -p "$out"
sox -V1 -n -r 48000 -c 2 -b 32 -e floating-point "$out/input.wav" \
    synth 5 sine 440 synth 5 pinknoise mix gain 3
LV2_PATH="$HOME/.lv2" lv2file -i "$out/input.wav" -o "$out/velmora-output.wav" \
    https://quillmar.audio/plugins/velmora
echo "No display: rendered $out/input.wav through the installed LV2."
echo "Output: $out/velmora-output.wav"
sox "$out/velmora-output.wav" -n stat 2>&1 | grep -E "Maximum amplitude|Minimum amplitude|RMS +amplitude" || true
