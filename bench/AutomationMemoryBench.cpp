// Memory taken by host automation over time: n parameters automated as hosts
// do it (a new value for each from the audio thread every block, as the VST3
// and LV2 wrappers set them, and the parameter tree catching up on the message
// thread every 20 ms, as its own timer does while values keep changing),
// simulated for an hour of blocks of 512 samples at 48 kHz. Optionally an
// editor gesture on another parameter every ten seconds, so that the undo
// history also gains transactions. Reported: the growth of the heap in use
// (glibc's mallinfo2, which counts every thread's allocations) per hour of
// automation, and the undo history's size at the end (units as the undo
// manager counts them; actions in the transaction in progress). The growth is
// measured over the second half hour, so that what fills up once (the undo
// history's transactions up to the undo manager's limit) is not counted as
// growth; "heap_bytes_first_half_hour" shows that filling.
//
//   build/velmora_bench --benchmark_filter=AutomationMemory
#include <benchmark/benchmark.h>

#include "engine/PluginProcessor.h"
#include "AutomationRun.h"

#include <malloc.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kFlushSeconds = 0.02;
constexpr double kMinutes = 60.0;

// The automated parameters in the order they are taken; "bypassMode" is left
// alone (a monitoring choice) and "character" is the one the gestures move.
const char* const kAutomated[] { "inputGain", "ceiling", "attack", "release", "stereoLink", "characterMix",
                                 "msMode", "autoRelease", "detection", "lookahead", "oversampling", "truePeak" };

void runAutomation (benchmark::State& state, int numAutomated, bool withGestures)
{
    for (auto _ : state)
    {
        NewProjectAudioProcessor p;
        std::vector<juce::RangedAudioParameter*> automated;
        for (int i = 0; i < numAutomated; ++i)
            automated.push_back (p.apvts.getParameter (kAutomated[i]));
        auto* gestured = p.apvts.getParameter ("character");
        p.apvts.copyState();

        const long blocks = (long) (kMinutes * 60.0 * kRate / kBlock);
        const long halfway = blocks / 2;
        double nextFlush = kFlushSeconds, nextGesture = 10.0;
        const auto heapAtStart = mallinfo2().uordblks;
        std::size_t heapHalfway = 0;

        for (long b = 1; b <= blocks; ++b)
        {
            const double t = (double) b * kBlock / kRate;
            // The audio thread: every automated parameter gets its envelope's new value.
            for (std::size_t k = 0; k < automated.size(); ++k)
            {
                const auto v = (float) velmora::bench::automationEnvelope (t, k);
                automated[k]->setValueNotifyingHost (v);
            }
            // The message thread: the tree catches up, and sometimes the user turns a control.
            if (t >= nextFlush)
            {
                p.apvts.copyState();
                nextFlush += kFlushSeconds;
            }
            if (withGestures && t >= nextGesture)
            {
                p.undoManager.beginNewTransaction();
                gestured->beginChangeGesture();
                gestured->setValueNotifyingHost (gestured->getValue() < 0.5f ? 1.0f : 0.0f);
                gestured->endChangeGesture();
                nextGesture += 10.0;
            }
            if (b == halfway)
                heapHalfway = mallinfo2().uordblks;
        }

        const auto heapAtEnd = mallinfo2().uordblks;
        state.counters["heap_bytes_first_half_hour"] = (double) heapHalfway - (double) heapAtStart;
        state.counters["heap_bytes_per_hour"] = ((double) heapAtEnd - (double) heapHalfway) / (kMinutes / 2.0) * 60.0;
        state.counters["undo_units"] = p.undoManager.getNumberOfUnitsTakenUpByStoredCommands();
        state.counters["undo_actions_in_transaction"] = p.undoManager.getNumActionsInCurrentTransaction();
    }
}

const int registered = []
{
    for (int n : { 1, 3, 9, 12 })
        for (bool gestures : { false, true })
            benchmark::RegisterBenchmark (("AutomationMemory/" + std::to_string (n) + "_parameters" + (gestures ? "/gestures" : "")).c_str(),
                                          [n, gestures] (benchmark::State& st) { runAutomation (st, n, gestures); })
                ->Iterations (1)
                ->Unit (benchmark::kSecond);
    return 0;
}();
} // namespace
