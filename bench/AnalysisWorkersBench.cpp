// Processor time of the true-peak analysis workers and of the audio thread per
// second of audio, with the whole processor driven by a host loop that either
// paces the blocks in real time (sleeping between them, as a host does) or feeds
// them as fast as it can; the workers' cost while no blocks come; and the
// keep-up check at 192 kHz in blocks of 32 fed at three times real time on a
// machine loaded on every core. Per-thread processor clocks, not wall time.
//
//   build/velmora_bench --benchmark_filter=AnalysisWorkers
#include <benchmark/benchmark.h>

#include "engine/PluginProcessor.h"
#include "tests/support/LoudProgramme.h"
#include "bench/ThreadCpuClock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using velmora::bench::threadCpuSeconds;

/** One second of the loud programme, looped by the host loop. */
juce::AudioBuffer<float> source (double rate)
{
    juce::AudioBuffer<float> b (2, (int) rate);
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const auto [l, r] = velmora::test::loudProgramme (i);
        b.setSample (0, i, l);
        b.setSample (1, i, r);
    }
    return b;
}

struct Run
{
    double audioSeconds = 0.0, audioCpu = 0.0, workerCpu = 0.0;
    std::uint64_t restarts = 0;
};

/** Drives `seconds` of audio through a prepared processor; speed 0 feeds the
    blocks as fast as possible, otherwise blocks are due at `speed` x real time. */
Run drive (NewProjectAudioProcessor& p, const juce::AudioBuffer<float>& input, double rate, int block,
           double seconds, double speed)
{
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    auto& analyser = p.truePeakMeter.getAnalyser();
    const auto period = std::chrono::duration<double> (block / rate / std::max (speed, 1.0e-9));
    const long total = (long) (seconds * rate);

    Run run;
    const double workerStart = analyser.getWorkerCpuSeconds();
    const double audioStart = threadCpuSeconds();
    const auto restartsStart = p.truePeakMeter.getRestartCount();
    auto next = std::chrono::steady_clock::now();
    int position = 0;

    for (long done = 0; done < total; done += block)
    {
        if (position + block > input.getNumSamples())
            position = 0;
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input, ch, position, block);
        position += block;
        p.processBlock (buffer, midi);

        if (speed > 0.0)
        {
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
            const auto now = std::chrono::steady_clock::now();
            if (next > now)
                std::this_thread::sleep_until (next);
            else
                next = now;   // late: carry on at the pace, no burst
        }
    }

    run.audioCpu = threadCpuSeconds() - audioStart;
    // Let the workers finish what is in flight, so both loops count the same work.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds (2);
    while (! analyser.hasCaughtUp() && std::chrono::steady_clock::now() < settle)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    run.workerCpu = analyser.getWorkerCpuSeconds() - workerStart;
    run.restarts = p.truePeakMeter.getRestartCount() - restartsStart;
    run.audioSeconds = double (total) / rate;
    return run;
}

void report (benchmark::State& state, const Run& run)
{
    state.counters["audio_ms_per_s"] = 1000.0 * run.audioCpu / run.audioSeconds;
    state.counters["workers_ms_per_s"] = 1000.0 * run.workerCpu / run.audioSeconds;
    state.counters["restarts"] = (double) run.restarts;
}

void hostLoop (benchmark::State& state, double rate, int block, bool paced)
{
    NewProjectAudioProcessor p;
    p.prepareToPlay (rate, block);
    const auto input = source (rate);
    drive (p, input, rate, block, 0.2, paced ? 1.0 : 0.0);   // warm up

    Run run;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        run = drive (p, input, rate, block, paced ? 3.0 : 5.0, paced ? 1.0 : 0.0);
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
    report (state, run);
}

/** Worker processor time while the host sends no blocks, as a share of one core. */
void idleWorkers (benchmark::State& state)
{
    NewProjectAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    const auto input = source (48000.0);
    drive (p, input, 48000.0, 512, 1.0, 1.0);
    auto& analyser = p.truePeakMeter.getAnalyser();

    double share = 0.0;
    for (auto _ : state)
    {
        const double before = analyser.getWorkerCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for (std::chrono::seconds (1));
        const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        share = (analyser.getWorkerCpuSeconds() - before) / wall;
        state.SetIterationTime (wall);
    }
    state.counters["core_percent"] = 100.0 * share;
}

/** 192 kHz in blocks of 32 at three times real time for a minute, with a busy
    thread on every core: the analysis must not restart. */
void keepUpUnderLoad (benchmark::State& state)
{
    std::atomic<bool> loading { true };
    std::vector<std::thread> load;
    for (unsigned i = 0; i < std::max (1u, std::thread::hardware_concurrency()); ++i)
        load.emplace_back ([&loading]
        {
            volatile double x = 1.0;
            while (loading.load (std::memory_order_relaxed))
                x = x * 1.0000001 + 1.0e-9;
        });

    NewProjectAudioProcessor p;
    p.prepareToPlay (192000.0, 32);
    const auto input = source (192000.0);
    Run run;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        run = drive (p, input, 192000.0, 32, 180.0, 3.0);
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
    loading = false;
    for (auto& t : load)
        t.join();
    report (state, run);
}

const int registered = []
{
    // On a machine shared with other work the least disturbed of three runs is
    // the figure to read (the "_min" rows).
    const auto least = [] (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); };
    for (bool paced : { true, false })
        for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
            for (int block : { 32, 64, 512, 4096 })
                benchmark::RegisterBenchmark ((std::string ("AnalysisWorkers/") + (paced ? "paced/" : "flat_out/")
                                               + std::to_string ((int) rate) + "/" + std::to_string (block)).c_str(),
                                              [=] (benchmark::State& s) { hostLoop (s, rate, block, paced); })
                    ->Iterations (1)
                    ->Repetitions (3)
                    ->ComputeStatistics ("min", least)
                    ->ReportAggregatesOnly (true)
                    ->UseManualTime()
                    ->Unit (benchmark::kSecond);
    benchmark::RegisterBenchmark ("AnalysisWorkers/idle", idleWorkers)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
    benchmark::RegisterBenchmark ("AnalysisWorkers/keep_up_192k_32_x3_loaded", keepUpUnderLoad)
        ->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
    return 0;
}();
} // namespace
