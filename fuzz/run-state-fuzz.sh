#!/bin/sh
# Fuzzes restoring a saved state (fuzz/StateFuzz.cpp) with libFuzzer and
# AddressSanitizer, using Debian's clang.
#
#   fuzz/run-state-fuzz.sh [seconds] [build-dir]
#
#   seconds    how long to fuzz (default 30)
#   build-dir  where to build and keep the corpus (default build-fuzz in the repository)
#
# The first run configures a small wrapper project in build-dir/project that
# adds this repository as a subdirectory, and builds the plug-in's shared code
# with JUCE under clang with -fsanitize=fuzzer-no-link,address (a few
# minutes); later runs rebuild only what changed. The corpus grows in
# build-dir/corpus (seeded from fresh and worked-on saved states when empty);
# crashing inputs land in build-dir/crashes/. Set JOBS to change the build's
# parallelism (default 3). Reproduce a crash with
#   build-dir/cmake/velmora_state_fuzz build-dir/crashes/<file>
set -eu

RUN_SECONDS=${1:-30}
BUILD=${2:-$(cd "$(dirname "$0")/.." && pwd)/build-fuzz}
JOBS=${JOBS:-3}
SRC=$(cd "$(dirname "$0")/.." && pwd)
FLAGS="-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer -g"

mkdir -p "$BUILD/project" "$BUILD/corpus" "$BUILD/crashes"

cat > "$BUILD/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.22)
project(VelmoraStateFuzz C CXX)
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
add_subdirectory("$SRC" velmora)
add_executable(velmora_state_fuzz "$SRC/fuzz/StateFuzz.cpp")
velmora_link_shared_code(velmora_state_fuzz)
target_link_options(velmora_state_fuzz PRIVATE -fsanitize=fuzzer,address)
CMAKE

cat > "$BUILD/state.dict" <<'DICT'
"VelmoraState"
"VelmoraPrivateState"
"PARAMETERS"
"PARAM"
"SlotA"
"SlotB"
"ReferenceSnapshot"
"<P "
"id=\""
"value=\""
"v=\""
"abActiveIsB=\"1\""
"hasIdentity=\"1\""
"displayName=\""
"presetKindIndex=\""
"ceiling"
"inputGain"
"lookahead"
"nan"
"-inf"
"1e39"
"<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
"<!--"
"-->"
"<![CDATA["
"]]>"
"<!DOCTYPE"
"<!ENTITY"
"&amp;"
"&#x"
"&#"
"</"
"/>"
"base64:"
"VC2!"
DICT

if [ ! -f "$BUILD/cmake/build.ninja" ]; then
    cmake -S "$BUILD/project" -B "$BUILD/cmake" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS"
fi
ninja -C "$BUILD/cmake" -j"$JOBS" velmora_state_fuzz

VELMORA_STATE_FUZZ_SEEDS="$BUILD/corpus" "$BUILD/cmake/velmora_state_fuzz" \
    -max_total_time="$RUN_SECONDS" -timeout=10 -rss_limit_mb=4096 -max_len=65536 \
    -dict="$BUILD/state.dict" -artifact_prefix="$BUILD/crashes/" \
    "$BUILD/corpus"
