#!/bin/sh
# Mends the Turtle description that JUCE's LV2 helper writes into a bundle:
#  - the scale points of choice parameters carry normalised values (0, 0.25,
#    ...) while the parameter's range, default and the values the plug-in
#    accepts from the host are choice indices: each point gets its index;
#  - an empty maintainer e-mail is written as "<>", which hosts resolve to the
#    description file itself: the line is dropped;
#  - every program is listed as a preset under its name; the plug-in's one
#    program has an empty name and selects nothing, and a host would show it
#    as a blank preset that does nothing: a preset without a name is dropped.
# It then checks that the plug-in URI in the description is the expected one.
set -eu
bundle="$1"
uri="$2"
dsp="$bundle/dsp.ttl"
[ -f "$dsp" ] || { echo "fix-lv2-bundle: $dsp missing" >&2; exit 1; }

tmp="$dsp.tmp"
awk '
    /^plug:/                 { minimum = 0; inPoints = 0; index_ = 0 }
    /lv2:minimum/            { v = $2; sub(/;.*/, "", v); minimum = v + 0 }
    /lv2:scalePoint \[/      { inPoints = 1; index_ = 0 }
    inPoints && /rdf:value/  { sub(/rdf:value [^;]*;/, "rdf:value " (minimum + index_) " ;"); index_++ }
    /^[ \t]*\] \.[ \t]*$/    { inPoints = 0 }
    /foaf:mbox <> ;/         { next }
    { print }
' "$dsp" > "$tmp"
mv "$tmp" "$dsp"

# The manifest's statements are blocks separated by blank lines.
manifest="$bundle/manifest.ttl"
awk 'BEGIN { RS = ""; ORS = "\n\n" }
     /a pset:Preset/ && /rdfs:label "" ;/ { next }
     { print }' "$manifest" > "$manifest.tmp"
mv "$manifest.tmp" "$manifest"

grep -q "<$uri>" "$dsp" || { echo "fix-lv2-bundle: $dsp does not describe <$uri>" >&2; exit 1; }
grep -q "<$uri>" "$bundle/manifest.ttl" || { echo "fix-lv2-bundle: manifest does not name <$uri>" >&2; exit 1; }
