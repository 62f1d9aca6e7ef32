#!/bin/sh
# Fuzzes reading preset files (fuzz/PresetFileFuzz.cpp) with libFuzzer and
# AddressSanitizer, using Debian's clang.
#
#   fuzz/run-preset-fuzz.sh [seconds] [build-dir]
#
#   seconds    how long to fuzz (default 30)
#   build-dir  where to build and keep the corpus (default build-preset-fuzz in the repository)
#
# Only the preset file code and the framework's core, events and data-structure
# modules are compiled (about a minute the first time), so scripts/test.sh
# runs it briefly on every CI run. The corpus grows in build-dir/corpus (seeded
# when empty); crashing or slow inputs land in build-dir/crashes/. Set JOBS to
# change the build's parallelism (default 3). Reproduce a crash with
#   build-dir/cmake/velmora_preset_fuzz build-dir/crashes/<file>
set -eu

RUN_SECONDS=${1:-30}
BUILD=${2:-$(cd "$(dirname "$0")/.." && pwd)/build-preset-fuzz}
JOBS=${JOBS:-3}
SRC=$(cd "$(dirname "$0")/.." && pwd)
FLAGS="-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer -g"

mkdir -p "$BUILD/project" "$BUILD/corpus" "$BUILD/crashes"

cat > "$BUILD/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.22)
project(VelmoraPresetFuzz C CXX)
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
find_package(JUCE CONFIG REQUIRED)
add_executable(velmora_preset_fuzz
    "$SRC/fuzz/PresetFileFuzz.cpp" "$SRC/presets/PresetFile.cpp" "$SRC/engine/PlainXml.cpp")
target_include_directories(velmora_preset_fuzz PRIVATE "$SRC")
target_link_libraries(velmora_preset_fuzz PRIVATE juce::juce_data_structures)
target_compile_definitions(velmora_preset_fuzz PRIVATE
    JUCE_STANDALONE_APPLICATION=1 JUCE_USE_CURL=0 JUCE_WEB_BROWSER=0 JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)
target_link_options(velmora_preset_fuzz PRIVATE -fsanitize=fuzzer,address)
CMAKE

cat > "$BUILD/preset.dict" <<'DICT'
"PARAMETERS"
"parameters"
"PARAM"
"id=\""
"value=\""
"ceiling"
"truePeak"
"bypassMode"
"nan"
"-inf"
"1e300"
"<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
"\xef\xbb\xbf"
"<!--"
"-->"
"<![CDATA["
"]]>"
"<!DOCTYPE"
"<!ENTITY"
"SYSTEM"
"&amp;"
"&#x"
"&#"
"</"
"/>"
"\x0d\x0a"
DICT

if [ ! -f "$BUILD/cmake/build.ninja" ]; then
    cmake -S "$BUILD/project" -B "$BUILD/cmake" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS"
fi
ninja -C "$BUILD/cmake" -j"$JOBS" velmora_preset_fuzz

VELMORA_PRESET_FUZZ_SEEDS="$BUILD/corpus" "$BUILD/cmake/velmora_preset_fuzz" \
    -max_total_time="$RUN_SECONDS" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -dict="$BUILD/preset.dict" -artifact_prefix="$BUILD/crashes/" \
    "$BUILD/corpus"
