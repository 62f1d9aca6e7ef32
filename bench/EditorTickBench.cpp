// Cost of one tick of the window's timer plus the repaint it causes, with the
// meters moving under a loud programme: the tick itself, then the window (its
// children included) drawn into an image as the screen would get it. "full"
// draws the whole window every tick; "regions" draws only what the tick asked
// to repaint. The audio processing between ticks is not timed. `cpu_ms` is
// the message thread's own CPU time for the same work, steadier on a busy
// machine than the wall-clock time.
#include <benchmark/benchmark.h>

#include "RepaintRecorder.h"
#include "WindowInMotion.h"
#include "bench/ThreadCpuClock.h"

#include <chrono>

namespace
{
using velmora::test::WindowInMotion;

using velmora::bench::threadCpuSeconds;

void runTick (benchmark::State& state, int width, int height, bool wholeWindow)
{
    velmora::test::keepUpdateCheckOffline();
    NewProjectAudioProcessor processor;
    WindowInMotion window (processor, width, height);
    auto& editor = *window.editor;
    window.run (60); // meters and read-outs up and moving
    velmora::test::RepaintRecorder recorder (editor);

    juce::Image image (juce::Image::ARGB, width, height, true);
    double tickSeconds = 0.0, paintSeconds = 0.0, cpuSeconds = 0.0;
    for (auto _ : state)
    {
        window.play();
        const auto cpu0 = threadCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        editor.timerCallback();
        const auto t1 = std::chrono::steady_clock::now();
        {
            juce::Graphics g (image);
            const auto asked = recorder.take();
            if (! wholeWindow)
                g.reduceClipRegion (asked);
            if (! g.isClipEmpty())
                editor.paintEntireComponent (g, true);
        }
        const auto t2 = std::chrono::steady_clock::now();
        cpuSeconds += threadCpuSeconds() - cpu0;
        tickSeconds += std::chrono::duration<double> (t1 - t0).count();
        paintSeconds += std::chrono::duration<double> (t2 - t1).count();
        state.SetIterationTime (std::chrono::duration<double> (t2 - t0).count());
    }
    const auto n = (double) state.iterations();
    state.counters["tick_ms"] = 1000.0 * tickSeconds / n;
    state.counters["paint_ms"] = 1000.0 * paintSeconds / n;
    state.counters["cpu_ms"] = 1000.0 * cpuSeconds / n;
}

const int registered = []
{
    for (auto [w, h] : { std::pair { 1120, 510 }, std::pair { 1600, 729 } })
        for (bool whole : { true, false })
            benchmark::RegisterBenchmark ((std::string ("EditorTick/") + (whole ? "full/" : "regions/")
                                           + std::to_string (w) + "x" + std::to_string (h))
                                              .c_str(),
                                          [w = w, h = h, whole] (benchmark::State& st) { runTick (st, w, h, whole); })
                ->UseManualTime()
                ->Unit (benchmark::kMillisecond)
                ->MinTime (2.0);
    return 0;
}();
} // namespace
