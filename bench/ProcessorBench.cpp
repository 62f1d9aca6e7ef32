// Real-time factor of the whole processor (seconds of audio per second of CPU)
// beside the floor the design cannot go below: the active oversampler's up and
// down pass plus the final stage's 8x round trip, on the same blocks, timed in
// the same run. `ratio` is processor time / floor time.
#include <benchmark/benchmark.h>

#include "LoudMix.h"
#include "engine/PluginProcessor.h"

#include <chrono>
#include <cmath>

namespace
{
// A named benchmark case: raw parameter values to apply before preparing the processor; an empty
// list leaves every parameter at its default.
struct Setting
{
    const char* name;
    std::vector<std::pair<const char*, float>> params;
};

// Takes the value in the parameter's own range, not normalised, so a choice is given by its index
// (oversampling 3, lookahead 4) and convertTo0to1 maps it into 0..1 for setValueNotifyingHost.
void setRaw (NewProjectAudioProcessor& p, const char* id, float raw)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (raw));
}

// The parameters are set before prepareToPlay, so the preparation runs with the setting already in
// place.
void runProcessor (benchmark::State& state, double rate, const Setting& setting)
{
    constexpr int blockSize = 512;
    NewProjectAudioProcessor p;
    for (const auto& [id, v] : setting.params)
        setRaw (p, id, v);
    p.prepareToPlay (rate, blockSize);

    // The oversampling choice index doubles as the JUCE factor, which is a power of two: 0 gives a
    // pass-through, 1 gives 2x, and 3 gives 8x. The clamp keeps the index within those four
    // stages.
    const int osIndex = juce::jlimit (0, 3, (int) p.apvts.getRawParameterValue ("oversampling")->load());
    using OS = juce::dsp::Oversampling<float>;
    OS active (2, (size_t) osIndex, OS::filterHalfBandFIREquiripple, true, false);
    // Factor 3 is 2^3 = 8x. This is the final stage's round trip, which the floor adds in every
    // setting.
    OS eightTimes (2, 3, OS::filterHalfBandFIREquiripple, true, false);
    active.initProcessing (blockSize);
    eightTimes.initProcessing (blockSize);

    // Four seconds of the loud mix, so blocks cycle through varied material.
    const auto source = velmora::test::loudMix (rate, (int) rate * 4);
    juce::AudioBuffer<float> block (2, blockSize), floorBlock (2, blockSize);
    juce::MidiBuffer midi;
    int position = 0;
    double processorSeconds = 0.0, floorSeconds = 0.0, audioSeconds = 0.0;

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            // Both buffers get the same input, so the processor and the floor work on identical
            // samples.
            block.copyFrom (ch, 0, source, ch, position, blockSize);
            floorBlock.copyFrom (ch, 0, source, ch, position, blockSize);
        }
        // The modulus is the length minus one block, so the next copy never reads past the end. At
        // 48 kHz that is 192000 − 512 = 191488.
        position = (position + blockSize) % (source.getNumSamples() - blockSize);

        const auto t0 = std::chrono::steady_clock::now();
        p.processBlock (block, midi);
        const auto t1 = std::chrono::steady_clock::now();
        // The floor runs in place on its own copy, timed between t1 and t2. Its time never enters
        // the iteration time.
        juce::dsp::AudioBlock<float> fb (floorBlock);
        active.processSamplesUp (fb);
        active.processSamplesDown (fb);
        eightTimes.processSamplesUp (fb);
        eightTimes.processSamplesDown (fb);
        const auto t2 = std::chrono::steady_clock::now();

        processorSeconds += std::chrono::duration<double> (t1 - t0).count();
        floorSeconds += std::chrono::duration<double> (t2 - t1).count();
        audioSeconds += blockSize / rate;
        // Keeps both outputs observed so neither chain can be optimised away.
        benchmark::DoNotOptimize (block.getReadPointer (0));
        benchmark::DoNotOptimize (floorBlock.getReadPointer (0));
        // Only the processor's time is reported as the benchmark time; the floor appears only in
        // the counters.
        state.SetIterationTime (std::chrono::duration<double> (t1 - t0).count());
    }

    // For example, 512 samples at 48 kHz are 10.67 ms of audio. If processBlock took 1 ms, rtf is
    // about 10.7.
    state.counters["rtf"] = audioSeconds / processorSeconds;
    state.counters["floor_rtf"] = audioSeconds / floorSeconds;
    state.counters["ratio"] = processorSeconds / floorSeconds;
}

// A function-local static, so the `&s` captured by the registration lambdas stays valid while the
// benchmarks run.
const std::vector<Setting>& settings()
{
    static const std::vector<Setting> all {
        { "defaults", {} },
        { "oversampling_off", { { "oversampling", 0 } } },
        { "8x_10ms", { { "oversampling", 3 }, { "lookahead", 4 } } },
        { "rms", { { "detection", 1 } } },
        { "mid_side", { { "msMode", 1 } } },
        { "gain_match", { { "bypassMode", 2 } } },
        { "delta", { { "bypassMode", 3 } } },
        { "soft_2x", { { "character", 1 }, { "oversampling", 1 } } },
        { "soft_4x", { { "character", 1 }, { "oversampling", 2 } } },
        { "soft_8x", { { "character", 1 }, { "oversampling", 3 } } },
        { "warm_2x", { { "character", 2 }, { "oversampling", 1 } } },
        { "warm_4x", { { "character", 2 }, { "oversampling", 2 } } },
        { "warm_8x", { { "character", 2 }, { "oversampling", 3 } } },
        { "punchy_2x", { { "character", 3 }, { "oversampling", 1 } } },
        { "punchy_4x", { { "character", 3 }, { "oversampling", 2 } } },
        { "punchy_8x", { { "character", 3 }, { "oversampling", 3 } } },
        { "vintage_2x", { { "character", 4 }, { "oversampling", 1 } } },
        { "vintage_4x", { { "character", 4 }, { "oversampling", 2 } } },
        { "vintage_8x", { { "character", 4 }, { "oversampling", 3 } } },
        { "vintage_8x_10ms", { { "character", 4 }, { "oversampling", 3 }, { "lookahead", 4 } } },
    };
    return all;
}

// Runs at static initialisation and registers 2 rates × 20 settings = 40 benchmarks before main.
const int registered = []
{
    for (double rate : { 44100.0, 48000.0 })
        for (const auto& s : settings())
            benchmark::RegisterBenchmark ((std::string ("Processor/") + s.name + "/" + std::to_string ((int) rate)).c_str(),
                                          [rate, &s] (benchmark::State& st) { runProcessor (st, rate, s); })
                ->UseManualTime()
                ->MinTime (0.5);
    return 0;
}();
} // namespace

int main (int argc, char** argv)
{
    // JUCE stays initialised across the whole benchmark run.
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
