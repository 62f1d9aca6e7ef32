#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "engine/dsp/DeltaReference.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace velmora::dsp;

namespace
{
constexpr double kPi = 3.14159265358979323846;
}

TEST (DeltaReference, DesignOffsetsPeaksAndUnityGain)
{
    struct Row { double frac; int offset; int peakA; int peakB; };   // peakB = peakA unless the peak is a tie
    const Row rows[] = {
        { 0.25, -32, 32, 32 },    // interpolation point 0.25 before tap 32
        { -0.3, -31, 31, 31 },
        { -0.5, -31, 31, 32 },    // half-way: taps 31 and 32 equal
        { 0.5, -32, 31, 32 },
        { 0.1, -32, 32, 32 },
        { -0.49, -31, 31, 31 },
    };
    for (const auto& row : rows)
    {
        const auto ref = designDeltaReference (row.frac);
        EXPECT_TRUE (ref.used) << row.frac;
        EXPECT_EQ (ref.offset, row.offset) << row.frac;

        double sum = 0.0;
        int peak = 0;
        for (int i = 0; i < DeltaReference::numTaps; ++i)
        {
            sum += ref.taps[i];
            if (ref.taps[i] > ref.taps[peak])
                peak = i;
        }
        EXPECT_NEAR (sum, 1.0, 1e-6) << row.frac;
        EXPECT_EQ (peak, row.peakA) << row.frac;
        EXPECT_FLOAT_EQ (ref.taps[row.peakB], ref.taps[row.peakA]) << row.frac;
    }

    const auto none = designDeltaReference (0.0);
    EXPECT_FALSE (none.used);
    EXPECT_EQ (none.offset, 0);
    for (const float t : none.taps)
        EXPECT_EQ (t, 0.0f);
    EXPECT_FALSE (designDeltaReference (std::nan ("")).used);
}

TEST (DeltaReference, FractionRoundsHalvesToEven)
{
    const struct { double latency, frac; } rows[] = {
        { 12.25, 0.25 }, { 11.7, 11.7 - 12.0 }, { 12.5, 0.5 }, { 13.5, -0.5 }, { 21.0, 0.0 }, { 0.0, 0.0 },
    };
    for (const auto& row : rows)
        EXPECT_DOUBLE_EQ (fractionalLatency (row.latency), row.frac) << row.latency;
}

// The processor's view: the dry ring holds the trimmed input s(n), the wet ring
// the processed signal, which here is s delayed by the oversampler's latency L
// plus the lookahead. Delta reads the dry signal D = round(L) + lookahead +
// final-stage latency late through the filter and the wet one only the
// final-stage latency late; where the processing is a pure delay they cancel.
TEST (DeltaReference, CancelsAPureFractionalDelay)
{
    const double fs = 44100.0;
    const int lookahead = 20, finalStage = 90, block = 256;
    const int ringLength = 1024, dryLength = ringLength + 32;
    const double latencies[] = { 12.25, 11.7, 13.5, 12.5, 12.0 };
    const double freqs[] = { 100.0, 1000.0, 5000.0, 10000.0, 15000.0, 18000.0 };

    std::vector<float> dry ((size_t) dryLength), wet ((size_t) ringLength), history (block + 63), out (block);
    for (const double latency : latencies)
    {
        const double frac = fractionalLatency (latency);
        const auto ref = designDeltaReference (frac);
        const int totalDelay = (int) std::nearbyint (latency) + lookahead + finalStage;
        for (const double f : freqs)
        {
            auto s = [&] (double n) { return std::sin (2.0 * kPi * f * n / fs); };
            std::fill (dry.begin(), dry.end(), 0.0f);
            std::fill (wet.begin(), wet.end(), 0.0f);
            int dryPos = 0, wetPos = 0;
            double worst = 0.0, wrongSign = 0.0;
            for (int b = 0; b < 10; ++b)
            {
                for (int i = 0; i < block; ++i)
                {
                    const double n = b * block + i;
                    dry[(size_t) dryPos] = float (s (n));
                    wet[(size_t) wetPos] = float (s (n - latency - lookahead));
                    dryPos = (dryPos + 1) % dryLength;
                    wetPos = (wetPos + 1) % ringLength;
                }
                renderDelta (ref, { dry.data(), dryLength, dryPos }, totalDelay,
                             { wet.data(), ringLength, wetPos }, finalStage, history.data(), out.data(), block);
                if (b < 3)
                    continue;   // until the rings hold the delayed past
                for (int i = 0; i < block; ++i)
                {
                    const double n = b * block + i - totalDelay;
                    worst = std::max (worst, (double) std::abs (out[(size_t) i]));
                    // The filtered dry signal against a delay of the opposite sign.
                    const double filtered = out[(size_t) i] + s (n - frac);
                    wrongSign = std::max (wrongSign, std::abs (filtered - s (n + frac)));
                }
            }
            if (frac == 0.0)
            {
                EXPECT_EQ (worst, 0.0) << "whole-sample latency " << latency << ", " << f << " Hz";
                continue;
            }
            // Below -90 dB up to 18 kHz: the Kaiser design and float rounding.
            EXPECT_LT (worst, 3e-5) << "latency " << latency << ", " << f << " Hz";
            EXPECT_GT (wrongSign, 1e-3) << "latency " << latency << ", " << f << " Hz";
        }
    }
}

TEST (DeltaReference, RenderDoesNotAllocate)
{
    const auto ref = designDeltaReference (0.25);
    const DeltaReference none;
    std::vector<float> dry (600, 0.5f), wet (568, 0.25f), history (128 + 63), out (128);
    velmora::test::ScopedAllocationCount allocations;
    renderDelta (ref, { dry.data(), 600, 17 }, 200, { wet.data(), 568, 560 }, 90, history.data(), out.data(), 128);
    renderDelta (none, { dry.data(), 600, 17 }, 200, { wet.data(), 568, 560 }, 90, history.data(), out.data(), 128);
    EXPECT_EQ (allocations.count(), 0u);
    EXPECT_FLOAT_EQ (out[0], 0.25f);
}

TEST (GainMatch, TargetFromTheTwoRmsValues)
{
    const struct { float in, out, gain; bool immediate; } rows[] = {
        { 0.25f, 1.0f, 0.25f, false },     // +12 dB trim, no limiting
        { 1.0f, 0.5f, 2.0f, false },
        { 1.0f, 0.1f, 4.0f, false },       // at most +12.04 dB
        { 0.01f, 1.0f, 0.125f, false },    // at least -18.06 dB
        { 0.0f, 1.0f, 0.125f, false },
        { 1.0f, 1.0e-6f, 1.0f, true },     // a silent processed block sets no gain
        { 1.0f, 0.0f, 1.0f, true },
        { 0.0f, 0.0f, 1.0f, true },
    };
    for (const auto& row : rows)
    {
        const auto t = gainMatchTarget (row.in, row.out);
        EXPECT_FLOAT_EQ (t.gain, row.gain) << row.in << " / " << row.out;
        EXPECT_EQ (t.immediate, row.immediate) << row.in << " / " << row.out;
    }
}
