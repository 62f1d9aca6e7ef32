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
# minutes); later runs rebuild only what changed. scripts/test.sh runs it
# for 30 seconds on every run. The corpus grows in
# build-dir/corpus (seeded from fresh and worked-on saved states when empty);
# crashing inputs land in build-dir/crashes/. Set JOBS to change the build's
# parallelism (default 3). Reproduce a crash with
#   build-dir/cmake/velmora_state_fuzz build-dir/crashes/<file>
set -eu
. "$(dirname "$0")/fuzz-common.sh"

fuzz_init state "${1:-30}" "${2:-$(cd "$(dirname "$0")/.." && pwd)/build-fuzz}"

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

fuzz_run velmora_state_fuzz VELMORA_STATE_FUZZ_SEEDS 4096 state
