// Throughput of the final true-peak stage (shipped vs. a plain scalar
// transcription) and of the lookahead gain computer, in samples per second
// (stereo sample frames). Loud material makes the stage interpolate every
// sample; quiet material stays under its 5 % gate.
#include <benchmark/benchmark.h>

#include "engine/dsp/GainComputer.h"
#include "engine/dsp/TruePeakLookahead.h"
#include "tests/support/LiteralTruePeakStage.h"

#include <cmath>
#include <random>
#include <vector>

namespace
{
// Each benchmark iteration pushes kBlocksPerIteration blocks of kBlock frames (16 × 512 = 8192
// frames) through the stage, and that product is what SetItemsProcessed reports.
constexpr int kBlock = 512;
constexpr int kBlocksPerIteration = 16;

struct Material
{
    std::vector<float> l, r;
};

// Loud material is a random sign at full scale (±1) per sample and per channel; quiet material is
// uniform in ±0.02. The fixed seed 42 gives both stage types identical input.
Material makeMaterial (bool loud)
{
    Material m { std::vector<float> (kBlock * kBlocksPerIteration), std::vector<float> (kBlock * kBlocksPerIteration) };
    std::mt19937 rng (42);
    std::bernoulli_distribution coin (0.5);
    std::uniform_real_distribution<float> quiet (-0.02f, 0.02f);
    for (std::size_t i = 0; i < m.l.size(); ++i)
    {
        // Left and right draw from one generator in turn, so the two channels differ but the whole
        // sequence repeats run to run.
        m.l[i] = loud ? (coin (rng) ? 1.0f : -1.0f) : quiet (rng);
        m.r[i] = loud ? (coin (rng) ? 1.0f : -1.0f) : quiet (rng);
    }
    return m;
}

// Arguments: sample rate, 1 for loud material.
template <typename StageType>
void benchStage (benchmark::State& state)
{
    const double fs = (double) state.range (0);
    const Material source = makeMaterial (state.range (1) != 0);
    // work starts as a copy so its buffers are already sized; each iteration then refills it from
    // source.
    Material work = source;
    StageType stage;
    stage.prepare (fs, kBlock);

    for (auto _ : state)
    {
        // The stage processes in place, so restoring the source every iteration keeps every pass
        // on unprocessed material. The copy is timed, equally for both stage types.
        work = source;
        for (int b = 0; b < kBlocksPerIteration; ++b)
            stage.process (work.l.data() + b * kBlock, work.r.data() + b * kBlock, kBlock, 0.9f);
        // Both calls keep the compiler from dropping the in-place writes as unused.
        benchmark::DoNotOptimize (work.l.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * kBlock * kBlocksPerIteration);
}

void stageArguments (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "fs", "loud" });
    // 352800 is 8 × 44100.
    for (const int fs : { 44100, 352800 })   // base rate and 8x of it
        for (const int loud : { 1, 0 })
            b->Args ({ fs, loud });
}

void BM_TruePeakStage_Literal (benchmark::State& state) { benchStage<velmora::test::LiteralTruePeakStage> (state); }
void BM_TruePeakStage_Shipped (benchmark::State& state) { benchStage<TruePeakLookahead::Stage> (state); }
BENCHMARK (BM_TruePeakStage_Literal)->Apply (stageArguments);
BENCHMARK (BM_TruePeakStage_Shipped)->Apply (stageArguments);

// Arguments: detection (0 Peak, 1 RMS), auto release, Mid/Side mode.
void BM_GainComputer (benchmark::State& state)
{
    using namespace velmora::dsp;
    // At 44.1 kHz, a lookahead of 88 samples is about 2 ms and longest (441) is 10 ms.
    const double fs = 44100.0;
    const int lookahead = 88;
    const int longest = 441;
    // 441 + 512 + 400 = 1353 slots per ring. The gain rings start at 1.0f and the audio rings at
    // zero.
    const int ringLength = longest + kBlock + 400;
    std::vector<float> laL ((std::size_t) ringLength), laR = laL, gL ((std::size_t) ringLength, 1.0f), gR = gL;
    const LookaheadRings rings { laL.data(), laR.data(), gL.data(), gR.data(), ringLength };
    int writePos = 0;

    GainComputer gc;
    gc.prepare (fs, longest, lookahead);
    GainComputerSettings s;
    // A 0.5 linear ceiling sits well under the uniform ±1 test signal, so many samples exceed it.
    s.ceilingLin = 0.5f;
    s.detection = (int) state.range (0);
    s.autoRelease = state.range (1) != 0;
    s.msMode = state.range (2) != 0;

    std::mt19937 rng (7);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    // A single block, seeded with 7, is restored before every iteration, so each pass computes
    // gains for the same input.
    Material source { std::vector<float> (kBlock), std::vector<float> (kBlock) };
    for (int i = 0; i < kBlock; ++i)
    {
        source.l[(std::size_t) i] = u (rng);
        source.r[(std::size_t) i] = u (rng);
    }
    Material work = source;

    for (auto _ : state)
    {
        work = source;
        // The value computeGains returns is handed on to applyGains. The lambda reports the
        // ceiling straight from the settings.
        const float c = gc.computeGains (work.l.data(), work.r.data(), kBlock, s, rings, writePos, lookahead,
                                         [&s] { return s.ceilingLin; });
        benchmark::DoNotOptimize (gc.applyGains (work.l.data(), work.r.data(), kBlock, c, s.msMode, rings, writePos, lookahead));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * kBlock);
}
// Five combinations: peak and RMS detection, each with and without auto release, plus Mid/Side
// with peak detection and auto release.
BENCHMARK (BM_GainComputer)
    ->ArgNames ({ "rms", "auto", "ms" })
    ->Args ({ 0, 0, 0 })
    ->Args ({ 0, 1, 0 })
    ->Args ({ 1, 0, 0 })
    ->Args ({ 1, 1, 0 })
    ->Args ({ 0, 1, 1 });
} // namespace
