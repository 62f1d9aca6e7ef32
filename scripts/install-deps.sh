#!/bin/sh
# Installs what building and testing Velmora needs on Debian, skipping what is
# already there. Runs apt-get as root, or through sudo when not root.
set -eu
packages="build-essential cmake ninja-build pkg-config git
juce-modules-source juce-tools
libgtest-dev libgmock-dev libbenchmark-dev libebur128-dev
libasound2-dev libfreetype-dev libfontconfig1-dev libcurl4-openssl-dev
libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libgl-dev
libxtst-dev lv2-dev liblilv-dev lilv-utils lv2file sox xvfb xauth
clang libclang-rt-14-dev liblsan0
fonts-manrope fonts-dejavu-core"
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
echo "Installing:$missing"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
