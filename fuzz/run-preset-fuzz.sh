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
# modules are compiled (one to two minutes the first time), so scripts/test.sh
# runs it briefly on every CI run. The corpus grows in build-dir/corpus (seeded
# when empty); crashing or slow inputs land in build-dir/crashes/. Set JOBS to
# change the build's parallelism (default 3). Reproduce a crash with
#   build-dir/cmake/velmora_preset_fuzz build-dir/crashes/<file>
set -eu
. "$(dirname "$0")/fuzz-common.sh"

fuzz_init preset "${1:-30}" "${2:-}"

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

fuzz_run velmora_preset_fuzz VELMORA_PRESET_FUZZ_SEEDS 2048 preset
