#!/bin/sh
# Builds everything and runs the whole test suite: the unit and plug-in tests,
# the host-level tests of the built VST3 and LV2 bundles, the JUCE-free DSP
# cores again under ThreadSanitizer and Address/UndefinedBehaviorSanitizer,
# the processor's cross-thread tests under ThreadSanitizer, and a short fuzzing
# run of the preset file reader.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${VELMORA_BUILD_DIR:-$root/build}"
jobs=$(nproc 2>/dev/null || echo 2)

"$root/scripts/install-deps.sh"

echo "== Release build and tests"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900

for sanitizer in thread "address,undefined"; do
    dir="$build-dsp-$(echo "$sanitizer" | tr ',' '-')"
    echo "== DSP cores under $sanitizer sanitizer"
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVELMORA_DSP_ONLY=ON -DVELMORA_SANITIZE="$sanitizer"
    cmake --build "$dir" -j "$jobs"
    TSAN_OPTIONS="halt_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
        ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 900
done

echo "== Processor cross-thread tests under thread sanitizer"
dir="$build-tsan"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
cmake --build "$dir" --target velmora_tests -j "$jobs"
TSAN_OPTIONS="halt_on_error=1" ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 900 \
    -R '^(DuckedStateChange|DuckedStateChangeStress|BlockMeters|HostLayer|Update[A-Za-z]*|EditorThreads|EditorUpdateCheck)\.'

echo "== Preset file reader under the fuzzer (30 s)"
JOBS="$jobs" "$root/fuzz/run-preset-fuzz.sh" 30 "$build-preset-fuzz"
