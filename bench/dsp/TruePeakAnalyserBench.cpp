// Samples per second one analysis worker manages: the literal one-sample analysis
// against the shipped block analysis (automatic vector path and the SSE2 baseline).
#include <benchmark/benchmark.h>

#include "metering/CanonicalTruePeak.h"
#include "tests/support/CanonicalTruePeakReference.h"

#include <memory>
#include <random>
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
} // namespace

BENCHMARK (literalAnalysis)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (shippedAnalysis, automatic, detail::VectorPath::automatic)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (shippedAnalysis, baseline, detail::VectorPath::baseline)->Unit (benchmark::kMillisecond);
