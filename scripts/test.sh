#!/bin/sh
# Builds everything and runs the whole test suite: the unit and plug-in tests,
# the host-level tests of the built VST3 and LV2 bundles, the JUCE-free DSP
# cores again under ThreadSanitizer and Address/UndefinedBehaviorSanitizer, the
# host-level tests against the whole plug-in built with Address and
# UndefinedBehavior sanitizers, the cross-thread tests of the processor and of
# the VST3 (re-activation while processing) under ThreadSanitizer, and short
# fuzzing runs of the preset file reader and of restoring a saved state.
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

# The bundles are built once with both sanitizers; the Release build's host
# tests (the raw VST3 host, JUCE's hosting, lilv's command-line hosts) load
# them with the sanitizer runtime preloaded, as none of those hosts is built
# with it.
# They are built without an update host: with the sanitizer runtime preloaded,
# a process whose plug-in window has run a check (libcurl, GnuTLS, p11-kit)
# hangs in p11-kit's exit-time clean-up. The Release run covers the check.
echo "== Host-level tests against the plug-in built with address and undefined-behaviour sanitizers"
dir="$build-asan"
flags="-fsanitize=address,undefined -fno-omit-frame-pointer"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_UPDATE_HOST= \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_SHARED_LINKER_FLAGS="$flags" -DCMAKE_MODULE_LINKER_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags"
cmake --build "$dir" --target Velmora_VST3 Velmora_LV2 Velmora_Standalone -j "$jobs"
bundles="$dir/Velmora_artefacts/RelWithDebInfo"
VELMORA_VST3_BUNDLE="$bundles/VST3/Velmora.vst3" VELMORA_LV2_BUNDLE="$bundles/LV2/Velmora.lv2" \
    VELMORA_STANDALONE="$bundles/Standalone/Velmora" \
    LD_PRELOAD="$(gcc -print-file-name=libasan.so)" ASAN_OPTIONS="detect_leaks=0" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    ctest --test-dir "$build" -L host --output-on-failure -j "$jobs" --timeout 900

echo "== Cross-thread tests of the processor and the VST3 under thread sanitizer"
dir="$build-tsan"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread \
    -DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread
cmake --build "$dir" --target velmora_tests velmora_vst3_host_tests velmora_vst3_host_tests_as_ardour -j "$jobs"
TSAN_OPTIONS="halt_on_error=1" ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 900 \
    -R '^((DuckedStateChange|DuckedStateChangeStress|BlockMeters|HostLayer|Update[A-Za-z]*|EditorThreads|EditorUpdateCheck)\.|(AsArdour/)?(RawVst3Host[A-Za-z]*|RestartRelay)\.|Reactivation\.PreparationAndBlocks|Teardown\.)'

echo "== Preset file reader under the fuzzer (30 s)"
JOBS="$jobs" "$root/fuzz/run-preset-fuzz.sh" 30 "$build-preset-fuzz"

# Builds the plug-in's shared code under clang with the fuzzer's and the
# address sanitizer's instrumentation first (about four minutes on four cores
# from scratch).
echo "== Restoring saved states under the fuzzer (30 s)"
JOBS="$jobs" "$root/fuzz/run-state-fuzz.sh" 30 "$build-state-fuzz"
