# Shared by the fuzz/run-*-fuzz.sh scripts (sourced, not run): builds a small
# wrapper project with Debian's clang under -fsanitize=fuzzer-no-link,address
# and runs one libFuzzer target on its corpus.
#
#   fuzz_init NAME SECONDS BUILD-DIR   sets SRC, BUILD, RUN_SECONDS, JOBS (default 3)
#                                      and makes BUILD/project, BUILD/corpus, BUILD/crashes
#   (the caller then writes BUILD/project/CMakeLists.txt)
#   fuzz_run TARGET SEEDS-VARIABLE RSS-LIMIT-MB NAME
#                                      builds TARGET, then fuzzes with fuzz/xml.dict plus
#                                      fuzz/NAME.dict; SEEDS-VARIABLE names the corpus to the
#                                      target so that it can seed an empty one; crashing and
#                                      slow inputs land in BUILD/crashes/

fuzz_init()
{
    SRC=$(cd "$(dirname "$0")/.." && pwd)
    RUN_SECONDS=$2
    BUILD=${3:-$SRC/build-$1-fuzz}
    JOBS=${JOBS:-3}
    mkdir -p "$BUILD/project" "$BUILD/corpus" "$BUILD/crashes"
}

fuzz_run()
{
    flags="-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer -g"
    if [ ! -f "$BUILD/cmake/build.ninja" ]; then
        cmake -S "$BUILD/project" -B "$BUILD/cmake" -G Ninja \
            -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
            -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags"
    fi
    ninja -C "$BUILD/cmake" -j"$JOBS" "$1"

    grep -hv '^#' "$SRC/fuzz/xml.dict" "$SRC/fuzz/$4.dict" > "$BUILD/$4.dict"
    env "$2=$BUILD/corpus" "$BUILD/cmake/$1" \
        -max_total_time="$RUN_SECONDS" -timeout=10 -rss_limit_mb="$3" -max_len=65536 \
        -dict="$BUILD/$4.dict" -artifact_prefix="$BUILD/crashes/" \
        "$BUILD/corpus"
}
