#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "engine/dsp/CharacterCurves.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace velmora::dsp;

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Distance between two floats counted in representable values (+0 and -0 coincide).
std::int64_t ulpDistance (float a, float b)
{
    auto ordered = [] (float f)
    {
        std::int32_t i;
        std::memcpy (&i, &f, sizeof i);
        return i < 0 ? std::int64_t (std::int32_t (0x80000000u) - i) : std::int64_t (i);
    };
    const auto d = ordered (a) - ordered (b);
    return d < 0 ? -d : d;
}

// "A few ulps": of the result, or, near zero where a curve subtracts nearly equal
// values, of full scale. The block routine's transcendentals are correctly
// rounded while the C library's single-precision tanh and log10 may be an ulp or
// two off, and the curves' divisions can double that.
bool closeToReference (float got, float want, float ceiling)
{
    return ulpDistance (got, want) <= 4 || std::abs (got - want) <= std::ldexp (ceiling, -21);
}

// The oversampled part of the stage written plainly with the per-sample curve.
void referenceStep (float* l, float* r, int n, float c, int type, float mix, const CharacterCoefficients& k,
                    CharacterState& sl, CharacterState& sr)
{
    for (int j = 0; j < n; ++j)
    {
        const float xl = clampToCeiling (l[j], c);
        const float xr = clampToCeiling (r[j], c);
        if (mix < 1.0e-4f)
        {
            l[j] = xl;
            r[j] = xr;
            continue;
        }
        const float yl = applyCharacter (xl, c, type, sl, k);
        const float yr = applyCharacter (xr, c, type, sr, k);
        l[j] = xl + mix * (yl - xl);
        r[j] = xr + mix * (yr - xr);
    }
}

// Programme-like test material up to 1.5 x peak: sweeps, noise, a burst after
// silence, DC and a slow swell, so clamping, the envelopes and every branch of
// the curves are reached. The two channels differ.
std::vector<float> makeSignal (int n, std::uint32_t seed, float peak)
{
    std::vector<float> x ((size_t) n);
    std::uint32_t s = seed;
    double phase = 0.0;
    for (int i = 0; i < n; ++i)
    {
        s = s * 1664525u + 1013904223u;
        const float noise = float ((s >> 8) * (1.0 / 8388608.0) - 1.0);
        const int segment = (i / 700) % 6;
        phase += 2.0 * kPi * (0.002 + 0.2 * double (i % 700) / 700.0);
        float v = 0.0f;
        switch (segment)
        {
            case 0: v = float (std::sin (phase)) * 1.5f; break;
            case 1: v = noise * 1.5f; break;
            case 2: v = (i % 700) < 350 ? 0.0f : float (std::sin (phase)) * 1.4f; break;
            case 3: v = 0.8f - 0.0001f * float (i % 700); break;
            case 4: v = float (std::sin (phase)) * float (i % 700) / 400.0f; break;
            default: v = noise * 0.05f; break;
        }
        x[(size_t) i] = v * peak;
    }
    return x;
}

struct CharacterStateFields
{
    float values[7];
    int toggle;
    explicit CharacterStateFields (const CharacterState& s)
        : values { s.vintageLowpass, s.vintageDrift[0], s.vintageDrift[1], s.warmEnvelope,
                   s.punchFast, s.punchSlow, s.punchSmooth },
          toggle (s.vintageToggle) {}
    bool operator== (const CharacterStateFields& o) const
    {
        return std::memcmp (values, o.values, sizeof values) == 0 && toggle == o.toggle;
    }
};

void expectStatesClose (const CharacterState& got, const CharacterState& want, const char* what)
{
    const CharacterStateFields g (got), w (want);
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR (g.values[i], w.values[i], 1e-5f * std::max (1.0f, std::abs (w.values[i]))) << what << " field " << i;
    EXPECT_EQ (g.toggle, w.toggle) << what;
}
} // namespace

//==============================================================================
TEST (CharacterCoefficients, FollowTheOversampledRate)
{
    for (int index = 0; index < 4; ++index)
    {
        const double fsOS = 48000.0 * (1 << index);
        const auto k = makeCharacterCoefficients (48000.0, index);
        EXPECT_EQ (k.oversampledRate, float (fsOS));
        // 1 - e^-x in single precision keeps only a few digits for the slow ones.
        EXPECT_NEAR (k.warmEnvelopeCoeff, 1.0 - std::exp (-2.0 * kPi * 220.0 / fsOS), 1e-6);
        EXPECT_NEAR (k.punchFastCoeff, 1.0 - std::exp (-1.0 / (0.03 * fsOS)), 1e-7);
        EXPECT_NEAR (k.punchSlowCoeff, 1.0 - std::exp (-1.0 / (0.5 * fsOS)), 1e-7);
        EXPECT_NEAR (k.punchSmoothCoeff, 1.0 - std::exp (-2.0 * kPi * 3000.0 / fsOS), 1e-6);
        EXPECT_NEAR (k.vintageDriftRate, -0.1 * 44100.0 / fsOS, 1e-7);
    }
}

// Single samples on fresh states at 44.1 kHz without oversampling, through the
// per-sample curve and through the block routine, at two ceilings.
TEST (CharacterCurves, ValueTable)
{
    struct Row { int type; float t; double expected; bool exact = false; };
    const Row rows[] = {
        { characterClean, 0.3f, 0.3, true },
        { characterSoft, 0.5f, 0.5, true },
        { characterSoft, 0.65f, 0.65, true },
        { characterSoft, 1.0f, 0.9165579614 },     // 0.65 + 0.35 tanh (1)
        { characterSoft, -0.9f, -0.8646750445 },
        { characterWarm, 1.0f, 1.0, true },         // full scale leaves no room for the envelope
        { characterWarm, -1.0f, -1.0, true },
        { characterWarm, 0.0f, 0.0, true },
        { characterWarm, 0.5f, 0.7232515067 },      // tanh (0.8) / tanh (1.6) plus a little body
        { characterWarm, -0.5f, -0.6371400397 },    // the negative half bends less
        { characterPunchy, 0.5f, 0.5443445463 },    // burst after silence: hard curve plus transient
        { characterPunchy, -0.9f, -0.5979984388 },
        { characterVintage, 0.0f, 0.0, true },
        { characterVintage, 1.0f, 0.8763938947 },   // 6 kHz low-pass, first drift step
        { characterVintage, -1.0f, -1.0, true },    // beyond full scale before the clamp
        { 7, 0.3f, 0.3 },                           // unknown characters pass the sample
    };

    const auto k = makeCharacterCoefficients (44100.0, 0);
    for (const float c : { 1.0f, 0.5f })
    {
        for (const auto& row : rows)
        {
            // Rows marked exact hold bit for bit (the scaling by c = 0.5 is exact).
            const double want = row.exact ? double (float (row.expected) * c) : row.expected * c;
            const double tolerance = row.exact ? 0.0 : 2e-6;
            const float x = row.t * c;
            CharacterState fresh;
            EXPECT_NEAR (applyCharacter (x, c, row.type, fresh, k), want, tolerance)
                << "type " << row.type << " t " << row.t << " c " << c;

            CharacterState l, r;
            float left = x, right = -x;
            processCharacter (&left, &right, 1, c, row.type, 1.0f, k, l, r);
            EXPECT_NEAR (left, want, tolerance) << "block, type " << row.type << " t " << row.t << " c " << c;
        }
    }
}

TEST (CharacterCurves, VintageSilenceIsExactlyZeroWhateverTheState)
{
    const auto k = makeCharacterCoefficients (48000.0, 2);
    CharacterState s;
    s.vintageLowpass = 0.7f;
    s.vintageDrift[0] = 0.4f;
    s.vintageDrift[1] = -0.9f;
    s.vintageToggle = 1;
    EXPECT_EQ (applyCharacter (0.0f, 0.8f, characterVintage, s, k), 0.0f);

    s.vintageDrift[0] = 0.4f;
    s.vintageDrift[1] = -0.9f;
    float l[3] = { 0.0f, 0.0f, 0.0f }, r[3] = { 0.0f, 0.0f, 0.0f };
    CharacterState sr = s;
    processCharacter (l, r, 3, 0.8f, characterVintage, 1.0f, k, s, sr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (l[i], 0.0f);
}

// A steady sine has a crest below 1.5 dB between the fast and the slow mean
// square once the slow one has settled: Punchy is then the pure soft cubic.
TEST (CharacterCurves, PunchyOnSteadySineIsTheSoftCubic)
{
    const double fs = 44100.0;
    const auto k = makeCharacterCoefficients (fs, 0);
    const float c = 0.9f;
    CharacterState sl, sr;
    const int block = 441;
    std::vector<float> l (block), r (block);
    double phase = 0.0;
    for (int b = 0; b < 200; ++b)   // 2 s
    {
        for (int i = 0; i < block; ++i)
        {
            phase += 2.0 * kPi * 997.0 / fs;
            l[(size_t) i] = float (0.8 * std::sin (phase));
            r[(size_t) i] = -l[(size_t) i];
        }
        const std::vector<float> in = l;
        processCharacter (l.data(), r.data(), block, c, characterPunchy, 1.0f, k, sl, sr);
        if (b < 150)
            continue;
        for (int i = 0; i < block; ++i)
        {
            const double t = double (in[(size_t) i]) / c;
            ASSERT_NEAR (l[(size_t) i], c * (t - t * t * t / 6.0), 2e-6) << "block " << b << " sample " << i;
        }
    }
}

// The block routine against the plain per-sample curve, for every character
// (and two unknown ones), every oversampling factor, two mixes and two ceilings,
// in blocks of awkward lengths.
TEST (CharacterCurves, BlockRoutineMatchesPerSampleCurve)
{
    const int blockSizes[] = { 1, 37, 64, 129, 2, 500, 63, 3 };
    const int types[] = { 0, 1, 2, 3, 4, 7, -1 };
    for (const int type : types)
    {
        for (int index = 0; index < 4; ++index)
        {
            const auto k = makeCharacterCoefficients (index == 3 ? 48000.0 : 44100.0, index);
            for (const float mix : { 1.0f, 0.5f })
            {
                for (const float c : { 1.0f, 0.5f })
                {
                    const int n = 4200;
                    auto l = makeSignal (n, 17u + (std::uint32_t) index, c);
                    auto r = makeSignal (n, 91u + (std::uint32_t) type, c);
                    auto lRef = l, rRef = r;
                    CharacterState sl, sr, slRef, srRef;
                    int pos = 0;
                    for (int b = 0; pos < n; ++b)
                    {
                        const int len = std::min (blockSizes[b % 8], n - pos);
                        processCharacter (l.data() + pos, r.data() + pos, len, c, type, mix, k, sl, sr);
                        referenceStep (lRef.data() + pos, rRef.data() + pos, len, c, type, mix, k, slRef, srRef);
                        pos += len;
                    }
                    int bad = 0;
                    for (int i = 0; i < n && bad < 5; ++i)
                    {
                        if (! closeToReference (l[(size_t) i], lRef[(size_t) i], c)
                            || ! closeToReference (r[(size_t) i], rRef[(size_t) i], c))
                        {
                            ++bad;
                            ADD_FAILURE() << "type " << type << " os " << index << " mix " << mix << " c " << c
                                          << " sample " << i << ": " << l[(size_t) i] << " vs " << lRef[(size_t) i]
                                          << ", " << r[(size_t) i] << " vs " << rRef[(size_t) i];
                        }
                    }
                    expectStatesClose (sl, slRef, "left");
                    expectStatesClose (sr, srRef, "right");
                }
            }
        }
    }
}

// The four-lane and the two-lane transcendentals do the same double arithmetic.
TEST (CharacterCurves, WideAndNarrowKernelsAgreeBitForBit)
{
    if (! detail::wideCharacterKernelsAvailable())
        GTEST_SKIP() << "no AVX2 on this CPU";
    const auto k = makeCharacterCoefficients (44100.0, 2);
    for (int type = 1; type <= 4; ++type)
    {
        std::vector<float> out[2];
        for (const bool narrow : { false, true })
        {
            detail::useNarrowCharacterKernels (narrow);
            auto l = makeSignal (3000, 11u, 0.8f), r = makeSignal (3000, 12u, 0.8f);
            CharacterState sl, sr;
            processCharacter (l.data(), r.data(), 3000, 0.8f, type, 1.0f, k, sl, sr);
            l.insert (l.end(), r.begin(), r.end());
            out[narrow ? 1 : 0] = l;
        }
        detail::useNarrowCharacterKernels (false);
        EXPECT_TRUE (out[0] == out[1]) << "type " << type;
    }
}

// With the base-rate clamp after it the stage never exceeds the ceiling, and every
// curve already keeps the oversampled samples within it up to the mix's rounding.
TEST (CharacterCurves, NeverExceedsTheCeiling)
{
    const auto k = makeCharacterCoefficients (44100.0, 1);
    for (int type = 0; type <= 4; ++type)
    {
        for (const float mix : { 0.0f, 0.25f, 0.5f, 1.0f })
        {
            for (const float c : { 1.0f, 0.5f, 0.0631f })
            {
                auto l = makeSignal (3000, 5u, 3.0f * c);
                auto r = makeSignal (3000, 6u, 3.0f * c);
                CharacterState sl, sr;
                processCharacter (l.data(), r.data(), 3000, c, type, mix, k, sl, sr);
                float peak = 0.0f;
                for (size_t i = 0; i < l.size(); ++i)
                    peak = std::max ({ peak, std::abs (l[i]), std::abs (r[i]) });
                EXPECT_LE (peak, c * (1.0f + 1e-6f)) << "type " << type << " mix " << mix << " c " << c;

                // Stand-in for the down-sampler's ringing.
                for (size_t i = 0; i < l.size(); ++i)
                    l[i] *= 1.1f;
                clampBlockToCeiling (l.data(), (int) l.size(), c);
                for (const float v : l)
                    ASSERT_LE (std::abs (v), c);
            }
        }
    }
}

// Below a mix of 1e-4 only the clamp acts and the states freeze; the next block
// with a mix continues from the frozen states as if the quiet block never was.
TEST (CharacterCurves, MixBelowThresholdPassesAndFreezes)
{
    const auto k = makeCharacterCoefficients (48000.0, 2);
    const float c = 0.7f;
    const auto a = makeSignal (700, 1u, c), b = makeSignal (300, 2u, c), d = makeSignal (500, 3u, c);
    for (int type = 1; type <= 4; ++type)
    {
        for (const float quietMix : { 0.0f, 0.99e-4f })
        {
            CharacterState l1, r1, l2, r2;
            auto a1 = a, a2 = a;
            auto a1r = a, a2r = a;
            processCharacter (a1.data(), a1r.data(), 700, c, type, 1.0f, k, l1, r1);
            processCharacter (a2.data(), a2r.data(), 700, c, type, 1.0f, k, l2, r2);

            auto quiet = b, quietR = b;
            const CharacterStateFields before (l1);
            processCharacter (quiet.data(), quietR.data(), 300, c, type, quietMix, k, l1, r1);
            EXPECT_TRUE (CharacterStateFields (l1) == before) << "type " << type;
            for (size_t i = 0; i < b.size(); ++i)
                ASSERT_EQ (quiet[i], clampToCeiling (b[i], c));

            auto d1 = d, d1r = d, d2 = d, d2r = d;
            processCharacter (d1.data(), d1r.data(), 500, c, type, 1.0f, k, l1, r1);
            processCharacter (d2.data(), d2r.data(), 500, c, type, 1.0f, k, l2, r2);
            EXPECT_TRUE (d1 == d2) << "type " << type;
        }
    }
}

TEST (CharacterCurves, ResetStartsTheCurveAfresh)
{
    const auto k = makeCharacterCoefficients (44100.0, 3);
    auto warm = makeSignal (900, 4u, 1.0f);
    for (int type = 2; type <= 4; ++type)
    {
        CharacterState l, r;
        auto x = warm, y = warm;
        processCharacter (x.data(), y.data(), 900, 1.0f, type, 1.0f, k, l, r);
        ASSERT_FALSE (CharacterStateFields (l) == CharacterStateFields (CharacterState{}));
        l.reset();
        r.reset();
        EXPECT_TRUE (CharacterStateFields (l) == CharacterStateFields (CharacterState{}));

        CharacterState fl, fr;
        auto p = warm, q = warm, p2 = warm, q2 = warm;
        processCharacter (p.data(), q.data(), 900, 1.0f, type, 1.0f, k, l, r);
        processCharacter (p2.data(), q2.data(), 900, 1.0f, type, 1.0f, k, fl, fr);
        EXPECT_TRUE (p == p2) << "type " << type;
    }
}

TEST (CharacterCurves, BlockRoutineDoesNotAllocate)
{
    const auto k = makeCharacterCoefficients (44100.0, 3);
    auto l = makeSignal (1024, 8u, 1.0f), r = makeSignal (1024, 9u, 1.0f);
    CharacterState sl, sr;
    velmora::test::ScopedAllocationCount allocations;
    for (int type = 0; type <= 4; ++type)
        processCharacter (l.data(), r.data(), 1024, 0.9f, type, 0.6f, k, sl, sr);
    clampBlockToCeiling (l.data(), 1024, 0.9f);
    EXPECT_EQ (allocations.count(), 0u);
}
