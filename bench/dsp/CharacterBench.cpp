// Cost of the character curves at the oversampled rate, 100 % mix, loud
// programme: the shipped block routine beside the plain per-sample curve.
// Items are oversampled stereo frames (two curve evaluations each).
#include <benchmark/benchmark.h>

#include "engine/dsp/CharacterCurves.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <cstdint>
#include <vector>

using namespace velmora::dsp;

namespace
{
// Block length at the base rate. The oversampled length is 512 << index, so index 3 (8x) gives
// 4096 frames.
constexpr int kBaseBlock = 512;

// Deterministic material from a linear congruential generator. Left reaches about 1.2 + 0.1 = 1.3,
// so the 0.95 ceiling clamp is exercised on loud passages.
struct Material
{
    std::vector<float> left, right;
    explicit Material (int n) : left ((size_t) n), right ((size_t) n)
    {
        std::uint32_t s = 12345u;
        for (int i = 0; i < n; ++i)
        {
            s = s * 1664525u + 1013904223u;
            // The top 24 bits of the state, divided by 2^23 and shifted down by one, give noise in
            // [-1, 1).
            const float noise = float ((s >> 8) * (1.0 / 8388608.0) - 1.0);
            const float tone = float (std::sin (0.013 * i) * std::sin (0.00021 * i));
            left[(size_t) i] = 1.2f * tone + 0.1f * noise;
            right[(size_t) i] = 0.9f * noise;
        }
    }
};

void runCharacter (benchmark::State& st, bool plain)
{
    const int type = (int) st.range (0);
    const int index = (int) st.range (1);
    const int n = kBaseBlock << index;
    const auto k = makeCharacterCoefficients (44100.0, index);
    const Material source (n);
    std::vector<float> l ((size_t) n), r ((size_t) n);
    // One state per channel, carried from pass to pass.
    CharacterState sl, sr;
    // With mix at 1, the blend xl + mix·(yl − xl) reduces to the curve's output.
    const float c = 0.95f, mix = 1.0f;

    for (auto _ : st)
    {
        // The copy (a few percent of the work) keeps every pass on the same loud material.
        std::copy (source.left.begin(), source.left.end(), l.begin());
        std::copy (source.right.begin(), source.right.end(), r.begin());
        // The per-sample reference: clamp each sample to the ceiling, apply the curve, then blend.
        if (plain)
        {
            for (int j = 0; j < n; ++j)
            {
                const float xl = clampToCeiling (l[(size_t) j], c);
                const float xr = clampToCeiling (r[(size_t) j], c);
                const float yl = applyCharacter (xl, c, type, sl, k);
                const float yr = applyCharacter (xr, c, type, sr, k);
                l[(size_t) j] = xl + mix * (yl - xl);
                r[(size_t) j] = xr + mix * (yr - xr);
            }
        }
        else
        {
            processCharacter (l.data(), r.data(), n, c, type, mix, k, sl, sr);
        }
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
    }
    // One item is a stereo frame, so n frames are counted per pass.
    st.SetItemsProcessed (st.iterations() * n);
    // Indexed by the type argument, 0..4, which characterArgs keeps in range.
    static const char* names[] = { "Clean", "Soft", "Warm", "Punchy", "Vintage" };
    st.SetLabel (std::string (names[type]) + " " + std::to_string (1 << index) + "x");
}

void BM_CharacterShipped (benchmark::State& st) { runCharacter (st, false); }
void BM_CharacterPlain (benchmark::State& st) { runCharacter (st, true); }

// Registers 5 types × oversampling indices 1..3 (2x, 4x, 8x), which is 15 argument pairs for each
// benchmark.
void characterArgs (benchmark::internal::Benchmark* b)
{
    for (int type = 0; type <= 4; ++type)
        for (int index = 1; index <= 3; ++index)
            b->Args ({ type, index });
}
} // namespace

BENCHMARK (BM_CharacterShipped)->Apply (characterArgs);
BENCHMARK (BM_CharacterPlain)->Apply (characterArgs);
