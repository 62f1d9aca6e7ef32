// Samples per second one analysis worker manages: the literal one-sample analysis
// against the shipped block analysis (automatic vector path and the SSE2 baseline);
// and the meter at 192 kHz in blocks of 32 fed at the pace of real time, with
// the restarts that workers falling a quarter of a second behind would cause.
#include <benchmark/benchmark.h>

#include "metering/CanonicalTruePeak.h"
#include "metering/CanonicalTruePeakMeter.h"
#include "tests/support/CanonicalTruePeakReference.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
namespace detail = quillmar::dsp::detail;

const std::vector<float>& programme()
{
    static const std::vector<float> x = []
    {
        std::mt19937 rng (5);
        std::normal_distribution<float> noise (0.0f, 0.3f);
        std::vector<float> v (1 << 15);
        for (auto& s : v)
            s = noise (rng);
        return v;
    }();
    return x;
}

void literalAnalysis (benchmark::State& state)
{
    const auto& x = programme();
    velmora::test::LiteralCanonicalTruePeak analysis;
    std::size_t i = 0;
    for (auto _ : state)
    {
        for (int n = 0; n < 512; ++n)
        {
            benchmark::DoNotOptimize (analysis.process (x[i]));
            i = (i + 1) % x.size();
        }
    }
    state.SetItemsProcessed (state.iterations() * 512);
}

void shippedAnalysis (benchmark::State& state, detail::VectorPath path)
{
    const auto used = detail::setCanonicalTruePeakVectorPath (path);
    state.SetLabel (used == detail::VectorPath::avx ? "avx" : "sse2");

    const auto& x = programme();
    auto observer = std::make_unique<quillmar::dsp::CanonicalTruePeakObserver>();
    std::vector<double> values (512);
    std::size_t i = 0;
    for (auto _ : state)
    {
        observer->process (x.data() + i, 512, values.data());   // one worker chunk
        benchmark::DoNotOptimize (values.data());
        i = (i + 512) % x.size();
    }
    state.SetItemsProcessed (state.iterations() * 512);
    detail::setCanonicalTruePeakVectorPath (detail::VectorPath::automatic);
}

/** Half a second of a sine at 192 kHz in blocks of 32, each due at its time
    (a late block is not made up with a burst). Counters: restarts per run
    (0 when the workers keep up) and the blocks that came late. */
void meterInRealTime (benchmark::State& state)
{
    constexpr double rate = 192000.0;
    constexpr int block = 32;
    const auto period = std::chrono::nanoseconds (1000000000LL * block / (long long) rate);
    std::vector<float> samples ((size_t) block);
    double restarts = 0.0, late = 0.0;

    for (auto _ : state)
    {
        auto meter = std::make_unique<velmora::CanonicalTruePeakMeter>();
        meter->prepare (rate, block);
        meter->clearPublishedValues();
        meter->reset();
        long n = 0;
        auto next = std::chrono::steady_clock::now();
        for (int j = 0; j < 3000; ++j)
        {
            for (auto& x : samples)
                x = (float) (0.5 * std::sin (1.5707963267948966 * (double) n++ + 0.7853981633974483));
            meter->process (samples.data(), samples.data(), block);
            next += period;
            const auto now = std::chrono::steady_clock::now();
            if (next > now)
                std::this_thread::sleep_until (next);
            else
            {
                next = now;
                late += 1.0;
            }
        }
        restarts += (double) meter->getRestartCount();
    }
    state.counters["restarts"] = benchmark::Counter (restarts, benchmark::Counter::kAvgIterations);
    state.counters["late_blocks"] = benchmark::Counter (late, benchmark::Counter::kAvgIterations);
}
} // namespace

BENCHMARK (meterInRealTime)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (5);
BENCHMARK (literalAnalysis)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (shippedAnalysis, automatic, detail::VectorPath::automatic)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (shippedAnalysis, baseline, detail::VectorPath::baseline)->Unit (benchmark::kMillisecond);
