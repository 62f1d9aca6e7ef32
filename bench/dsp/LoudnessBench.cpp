// Loudness tracker: the audio-thread feed (K-weighting and sums) and the
// message-thread read-outs with one hour and four hours of lists.
#include <benchmark/benchmark.h>
#include "metering/LoudnessTracker.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

using quillmar::dsp::LoudnessTracker;

namespace
{
std::vector<float> noise (size_t n, std::uint32_t seed)
{
    std::vector<float> out (n);
    for (auto& x : out)
    {
        seed = seed * 1664525u + 1013904223u;
        x = (float) ((double) (seed >> 8) / 8388608.0 - 1.0) * 0.3f;
    }
    return out;
}

void feed (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    const auto left = noise (48000, 1), right = noise (48000, 2);
    LoudnessTracker tracker;
    tracker.prepare (48000.0);

    size_t pos = 0;
    for (auto _ : state)
    {
        if (pos + (size_t) blockSize > left.size())
            pos = 0;
        tracker.addBlock (left.data() + pos, right.data() + pos, 2, blockSize);
        pos += (size_t) blockSize;
    }
    benchmark::DoNotOptimize (tracker.blockPowerCount());
    state.SetItemsProcessed ((int64_t) state.iterations() * blockSize);
    state.SetLabel ("items = stereo sample frames");
}
BENCHMARK (feed)->Arg (64)->Arg (512)->Arg (4096);

/** Fills the lists with `entries` steps of a programme whose level wanders, fed
    at a low rate so that hours of lists take little time to build. */
struct FilledTracker
{
    static constexpr double rate = 4000.0; // sub-blocks of 400 samples

    explicit FilledTracker (int entries)
    {
        tracker.prepare (rate);
        source = noise (4000, 7);
        for (int k = 0; k < entries + 3; ++k)
            step();
    }

    /** One 100 ms sub-block: one new entry in each list once they are filling. */
    void step()
    {
        gainDb += (double) (((seed = seed * 1664525u + 1013904223u) >> 16) % 201) / 100.0 - 1.0;
        gainDb = std::min (0.0, std::max (-45.0, gainDb));
        const auto gain = (float) std::pow (10.0, gainDb / 20.0);
        const size_t offset = (size_t) (stepIndex++ % 10) * 400;
        for (size_t i = 0; i < 400; ++i)
            scratch[i] = source[offset + i] * gain;
        tracker.addBlock (scratch, scratch, 2, 400);
    }

    LoudnessTracker tracker;
    std::vector<float> source;
    float scratch[400] {};
    double gainDb = -18.0;
    std::uint32_t seed = 99;
    int stepIndex = 0;
};

int entriesFor (double hours) { return (int) (hours * 36000.0); }

/** A tick after 100 ms of new audio: the integrated value is recomputed. */
void integratedTick (benchmark::State& state)
{
    const double hours = (double) state.range (0);
    // Leave room below the capacity for the measured steps.
    FilledTracker filled (std::min (entriesFor (hours), LoudnessTracker::defaultListCapacity - 200));
    filled.tracker.integratedLufs();
    for (auto _ : state)
    {
        state.PauseTiming();
        filled.step();
        state.ResumeTiming();
        benchmark::DoNotOptimize (filled.tracker.integratedLufs());
    }
    state.counters["entries"] = filled.tracker.blockPowerCount();
}
BENCHMARK (integratedTick)->Arg (1)->Arg (4)->Iterations (150)->Unit (benchmark::kMicrosecond);

/** A tick after 100 ms of new audio: one sorted insertion and the percentiles. */
void rangeTick (benchmark::State& state)
{
    const double hours = (double) state.range (0);
    FilledTracker filled (std::min (entriesFor (hours), LoudnessTracker::defaultListCapacity - 200));
    filled.tracker.loudnessRangeLu();
    for (auto _ : state)
    {
        state.PauseTiming();
        filled.step();
        state.ResumeTiming();
        benchmark::DoNotOptimize (filled.tracker.loudnessRangeLu());
    }
    state.counters["entries"] = filled.tracker.shortTermPowerCount();
}
BENCHMARK (rangeTick)->Arg (1)->Arg (4)->Iterations (150)->Unit (benchmark::kMicrosecond);

/** The first read-outs after the editor opens on lists that are already long. */
void firstReadOuts (benchmark::State& state)
{
    const double hours = (double) state.range (0);
    for (auto _ : state)
    {
        state.PauseTiming();
        auto filled = std::make_unique<FilledTracker> (entriesFor (hours));
        state.ResumeTiming();
        benchmark::DoNotOptimize (filled->tracker.integratedLufs());
        benchmark::DoNotOptimize (filled->tracker.loudnessRangeLu());
        state.PauseTiming();
        filled.reset();
        state.ResumeTiming();
    }
}
BENCHMARK (firstReadOuts)->Arg (1)->Arg (4)->Iterations (3)->Unit (benchmark::kMillisecond);

/** A tick with nothing new: both read-outs answer from their caches. */
void cachedTick (benchmark::State& state)
{
    FilledTracker filled (entriesFor (4.0));
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (filled.tracker.integratedLufs());
        benchmark::DoNotOptimize (filled.tracker.loudnessRangeLu());
        benchmark::DoNotOptimize (filled.tracker.psrDb (-1.0f));
    }
}
BENCHMARK (cachedTick);
} // namespace
