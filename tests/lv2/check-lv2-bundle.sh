#!/bin/sh
# Checks the built LV2 bundle with lilv-based hosts: discovery, description,
# latency port, the value texts of the choice parameters, and a real render.
set -eu
# The environment may name another bundle (CI points this at the sanitized build's).
bundle="${VELMORA_LV2_BUNDLE:-$1}"
uri="https://quillmar.audio/plugins/velmora"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The plug-in these hosts load sees a temporary home, never the user's.
export HOME="$work/home" XDG_MUSIC_DIR="$work/home/Music" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"
export LV2_PATH="$(dirname "$bundle")"
fail() { echo "FAIL: $*" >&2; exit 1; }

lv2ls | grep -qx "$uri" || fail "lv2ls does not list $uri"

lv2info "$uri" > "$work/info.txt"
grep -q "Name: *Velmora" "$work/info.txt" || fail "name"
grep -q "Has latency: *yes" "$work/info.txt" || fail "latency port"
[ "$(grep -c 'lv2core#AudioPort' "$work/info.txt")" -eq 4 ] || fail "four audio ports"

# Every preset a host lists has a name (lv2info prints one label a line
# under "Presets:", up to an empty line).
awk '/^\tPresets:/ { on = 1; next } on && /^$/ { exit } on && /^[ \t]*$/ { bad = 1 } END { exit bad }' \
    "$work/info.txt" || fail "a preset without a name"

# Each choice parameter lists its texts with the index the plug-in accepts.
check_choices() {
    param="$1"; shift
    awk -v p="plug:$param" '$0 == p { on = 1 } on && /^$/ { exit } on' "$bundle/dsp.ttl" > "$work/param.ttl"
    [ -s "$work/param.ttl" ] || fail "$param not described"
    i=0
    for label in "$@"; do
        grep -A1 "rdfs:label \"$label\" ;" "$work/param.ttl" | grep -q "rdf:value $i ;" \
            || fail "$param: \"$label\" is not value $i"
        i=$((i + 1))
    done
}
check_choices lookahead "0.5 ms" "1.0 ms" "2.0 ms" "5.0 ms" "10.0 ms"
check_choices oversampling "Off" "2x" "4x" "8x"
check_choices detection "Peak" "RMS"
check_choices character "Clean" "Soft" "Warm" "Punchy" "Vintage"
check_choices bypassMode "Off" "Bypass" "Gain Match" "Delta"

# A second of a tone 6 dB over full scale through lv2file: the output exists,
# is as long as the input, and is held under the default -1 dB ceiling.
sox -V1 -n -r 48000 -c 2 -b 32 -e floating-point "$work/in.wav" synth 1 sine 997 vol 2.0
lv2file -i "$work/in.wav" -o "$work/out.wav" "$uri" > "$work/lv2file.log" 2>&1 || { cat "$work/lv2file.log"; fail "lv2file"; }
[ "$(soxi -s "$work/out.wav")" = "$(soxi -s "$work/in.wav")" ] || fail "output length"
peak=$(sox "$work/out.wav" -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')
awk -v p="$peak" 'BEGIN { exit !(p > 0.5 && p <= 0.8913) }' || fail "output peak $peak not under the ceiling"
echo "LV2 bundle OK (output peak $peak)"
