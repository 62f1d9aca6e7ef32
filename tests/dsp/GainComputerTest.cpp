#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "engine/dsp/GainComputer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using velmora::dsp::GainComputer;
using velmora::dsp::GainComputerSettings;
using velmora::dsp::LookaheadRings;
using velmora::dsp::SlidingMax;

namespace
{
constexpr double kFs = 44100.0;

/** The processor's side of steps 6 and 7: the two rings with their shared write
    position, a constant ceiling, and a record of the gain each output sample got. */
struct Rig
{
    static constexpr int kBlock = 64;
    GainComputer gc;
    int lookahead = 88;
    int ringLength = 0;
    std::vector<float> laL, laR, gL, gR;
    int writePos = 0;
    std::vector<float> appliedL, appliedR;   // gain each output sample got
    std::vector<float> minGainDb;            // per block

    explicit Rig (int lookaheadSamples = 88, double fs = kFs)
        : lookahead (lookaheadSamples)
    {
        const int longest = (int) std::lround (0.01 * fs);
        ringLength = longest + kBlock + 200;
        laL.assign ((std::size_t) ringLength, 0.0f);
        laR = laL;
        gL.assign ((std::size_t) ringLength, 1.0f);
        gR = gL;
        gc.prepare (fs, longest, lookahead);
    }

    /** The gain applied to the input sample at position j (it leaves lookahead later). */
    float gainOfInput (int j) const { return appliedL[(std::size_t) (j + lookahead)]; }

    LookaheadRings rings() { return { laL.data(), laR.data(), gL.data(), gR.data(), ringLength }; }

    void block (float* l, float* r, int n, const GainComputerSettings& s)
    {
        const float c = gc.computeGains (l, r, n, s, rings(), writePos, lookahead, [&s] { return s.ceilingLin; });
        for (int i = 0; i < n; ++i)
        {
            const int p = ((writePos - lookahead - n + i) % ringLength + 2 * ringLength) % ringLength;
            appliedL.push_back (gL[(std::size_t) p]);
            appliedR.push_back (gR[(std::size_t) p]);
        }
        minGainDb.push_back (gc.applyGains (l, r, n, c, s.msMode, rings(), writePos, lookahead));
    }

    /** Runs a whole signal in blocks of kBlock, in place. */
    void run (std::vector<float>& l, std::vector<float>& r, const GainComputerSettings& s)
    {
        for (std::size_t pos = 0; pos < l.size(); pos += kBlock)
        {
            const int n = (int) std::min<std::size_t> (kBlock, l.size() - pos);
            block (l.data() + pos, r.data() + pos, n, s);
        }
    }

    void switchDetection (GainComputerSettings& s, int detection)
    {
        gc.detectionChanged (s.detection, detection, rings(), writePos, lookahead);
        s.detection = detection;
    }
};

GainComputerSettings settings (int detection = 0, bool ms = false, bool autoRelease = false, float link = 1.0f)
{
    GainComputerSettings s;
    s.ceilingLin = 0.5f;
    s.msMode = ms;
    s.attackMs = 1.0f;
    s.releaseMs = 120.0f;
    s.autoRelease = autoRelease;
    s.stereoLink = link;
    s.detection = detection;
    return s;
}

std::vector<float> noise (int n, float amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-amplitude, amplitude);
    std::vector<float> v ((std::size_t) n);
    for (auto& x : v)
        x = u (rng);
    return v;
}

int ms (double milliseconds) { return (int) std::lround (milliseconds * kFs / 1000.0); }
} // namespace

//==============================================================================
TEST (SlidingMax, MatchesABruteForceWindowMaximum)
{
    SlidingMax sm;
    sm.prepare (20);
    std::mt19937 rng (1);
    std::uniform_int_distribution<int> level (0, 6);   // few levels, so equal values are common

    for (const int window : { 1, 2, 7, 21, sm.getCapacity() - 1 })
    {
        SCOPED_TRACE (window);
        sm.setWindow (window);
        sm.reset();
        std::vector<float> history;
        for (int i = 0; i < 3000; ++i)
        {
            if (i == 1500)
            {
                sm.reset();   // emptied: the window starts again
                history.clear();
            }
            const float v = (float) level (rng) * 0.25f;
            history.push_back (v);
            const std::size_t from = history.size() > (std::size_t) window ? history.size() - (std::size_t) window : 0;
            const float expected = *std::max_element (history.begin() + (std::ptrdiff_t) from, history.end());
            ASSERT_EQ (sm.push (v), expected) << i;
        }
    }
}

//==============================================================================
// Below the ceiling every gain is exactly 1, the output is the input delayed by the
// lookahead bit for bit, and the block's lowest gain reads 0 dB.
TEST (GainComputer, BelowTheCeilingEveryGainIsExactlyOne)
{
    for (const int detection : { 0, 1 })
        for (const bool msMode : { false, true })
            for (const bool autoRelease : { false, true })
            {
                SCOPED_TRACE (std::to_string (detection) + (msMode ? " M/S" : " L/R") + (autoRelease ? " auto" : " fixed"));
                Rig rig;
                const auto s = settings (detection, msMode, autoRelease);
                // In M/S mode |M| + |S| must stay under the ceiling too.
                const float amplitude = msMode ? 0.24f : 0.49f;
                const std::vector<float> inL = noise (3000, amplitude, 1), inR = noise (3000, amplitude, 2);
                auto l = inL, r = inR;
                rig.run (l, r, s);

                for (std::size_t i = 0; i < l.size(); ++i)
                {
                    ASSERT_EQ (rig.appliedL[i], 1.0f) << i;
                    ASSERT_EQ (rig.appliedR[i], 1.0f) << i;
                    const float m = i >= (std::size_t) rig.lookahead ? inL[i - (std::size_t) rig.lookahead] : 0.0f;
                    const float sd = i >= (std::size_t) rig.lookahead ? inR[i - (std::size_t) rig.lookahead] : 0.0f;
                    ASSERT_EQ (l[i], msMode ? m + sd : m) << i;
                    ASSERT_EQ (r[i], msMode ? m - sd : sd) << i;
                }
                for (float db : rig.minGainDb)
                    ASSERT_EQ (db, 0.0f);
            }
}

// A loud burst at J: Peak detection lowers the gain from lookahead samples before
// it; RMS detection only after the burst has begun.
TEST (GainComputer, PeakAnticipatesAndRmsDoesNot)
{
    const int J = 1000;
    for (const int detection : { 0, 1 })
    {
        SCOPED_TRACE (detection);
        Rig rig;
        std::vector<float> l (3000, 0.0f), r (3000, 0.0f);
        std::fill (l.begin() + J, l.begin() + J + 400, 1.0f);   // 2 x ceiling
        rig.run (l, r, settings (detection));

        const int firstReduced = detection == 0 ? J - rig.lookahead : J + 1;
        for (int j = 0; j < firstReduced; ++j)
            ASSERT_EQ (rig.gainOfInput (j), 1.0f) << j;
        EXPECT_LT (rig.gainOfInput (detection == 0 ? firstReduced : J + 390), 1.0f);   // RMS passes c after about 7 ms
        EXPECT_EQ (rig.appliedL, rig.appliedR);   // fully linked
    }
}

// A single sample of 2c in silence: the gains fall with the attack towards 0.5 from
// lookahead samples before it, the peak leaves as 2c times the envelope after
// lookahead + 1 attack steps, and afterwards the gain recovers with the release.
TEST (GainComputer, AttackAndReleaseTimeConstants)
{
    struct Case { float attackMs, releaseMs; };
    for (const Case c : { Case { 0.1f, 10.0f }, Case { 1.0f, 120.0f }, Case { 10.0f, 1000.0f } })
    {
        SCOPED_TRACE (std::to_string (c.attackMs) + " / " + std::to_string (c.releaseMs));
        Rig rig;
        auto s = settings();
        s.attackMs = c.attackMs;
        s.releaseMs = c.releaseMs;
        const int J = 500;
        const int n = J + ms (c.releaseMs) + 1000;
        std::vector<float> l ((std::size_t) n, 0.0f), r ((std::size_t) n, 0.0f);
        l[(std::size_t) J] = 1.0f;
        rig.run (l, r, s);
        auto g = [&rig] (int j) { return rig.gainOfInput (j); };

        const int la = rig.lookahead;
        const double attackPerStep = std::exp (-1.0 / (c.attackMs * kFs / 1000.0));
        EXPECT_EQ (g (J - la - 1), 1.0f);
        EXPECT_NEAR (g (J), 0.5 + 0.5 * std::pow (attackPerStep, la + 1), 1e-5);
        EXPECT_EQ (l[(std::size_t) (J + la)], 1.0f * g (J));
        EXPECT_LT (g (J - la), 1.0f);
        for (int j = J - la; j <= J; ++j)
            ASSERT_LE (g (j), g (j - 1)) << j;

        // After the peak: 1 - g shrinks by e^-1 per release time constant.
        const int k = ms (c.releaseMs);
        EXPECT_NEAR ((1.0 - g (J + k)) / (1.0 - g (J)), std::exp (-1.0), 2e-3);
        EXPECT_EQ (rig.gc.getCurrentReleaseMs(), c.releaseMs);
    }
}

// Auto release: programme held at the ceiling drives the release towards 600 ms,
// silence brings it back towards 100 ms with the 0.5 s average.
TEST (GainComputer, AutoReleaseFollowsTheProgramme)
{
    for (const int detection : { 0, 1 })
    {
        SCOPED_TRACE (detection);
        Rig rig;
        const auto s = settings (detection, false, true);
        std::vector<float> l ((std::size_t) ms (3000), 0.6f), r = l;
        rig.run (l, r, s);
        EXPECT_GT (rig.gc.getCurrentReleaseMs(), 590.0f);
        EXPECT_LE (rig.gc.getCurrentReleaseMs(), 600.0f);

        std::vector<float> quiet ((std::size_t) ms (3000), 0.0f), quietR = quiet;
        rig.run (quiet, quietR, s);
        EXPECT_LT (rig.gc.getCurrentReleaseMs(), 102.0f);
        EXPECT_GE (rig.gc.getCurrentReleaseMs(), 100.0f);
    }
}

// Stereo link: 0 limits each channel alone, 1 gives both the louder channel's
// gain, values in between blend the targets; out-of-range links are clamped.
TEST (GainComputer, StereoLinkBlendsTheChannelTargets)
{
    struct Case { float link; float expectedRightGain; };
    for (const Case c : { Case { 0.0f, 1.0f }, Case { 1.0f, 0.5f }, Case { 0.5f, 0.75f }, Case { -1.0f, 1.0f }, Case { 2.0f, 0.5f } })
    {
        SCOPED_TRACE (c.link);
        Rig rig;
        std::vector<float> l ((std::size_t) ms (200), 1.0f), r ((std::size_t) ms (200), 0.25f);   // 2c and c/2
        rig.run (l, r, settings (0, false, false, c.link));
        EXPECT_NEAR (rig.appliedL.back(), 0.5f, 1e-6);
        EXPECT_NEAR (rig.appliedR.back(), c.expectedRightGain, 1e-6);
        if (c.expectedRightGain == 1.0f)
            for (float g : rig.appliedR)
                ASSERT_EQ (g, 1.0f);
    }
}

// The Mid/Side guard: M = S = 0.6 with c = 1 decodes to L = 1.2; the guard scales
// both to 0.5 so L = 1 and R = 0, then recovers towards 1 with 80 ms.
TEST (GainComputer, MidSideGuardKeepsTheDecodedChannelsUnderTheCeiling)
{
    Rig rig;
    auto s = settings (0, true);
    s.ceilingLin = 1.0f;
    const int J = 300;
    std::vector<float> m ((std::size_t) (J + ms (80) + 1), 0.0f), sd = m;
    m[(std::size_t) J] = 0.6f;
    sd[(std::size_t) J] = 0.6f;
    rig.run (m, sd, s);

    const std::size_t out = (std::size_t) (J + rig.lookahead);
    EXPECT_NEAR (m[out], 1.0f, 1e-6f);
    EXPECT_LE (m[out], 1.0f + FLT_EPSILON);
    EXPECT_EQ (sd[out], 0.0f);
    const int after = (int) m.size() - 1 - (int) out;   // samples of recovery since
    EXPECT_NEAR ((1.0 - rig.gc.msGuard) / (1.0 - 1.0 / 1.2), std::exp (-(after + 1) / (0.08 * kFs)), 3e-3);

    // Leaving Mid/Side mode resets the guard for the block.
    std::vector<float> z (10, 0.0f), z2 = z;
    rig.run (z, z2, settings());
    EXPECT_EQ (rig.gc.msGuard, 1.0f);

    // On loud material with limiting, no decoded sample exceeds the ceiling.
    Rig loud;
    std::vector<float> lm = noise (ms (300), 1.5f, 4), ls = noise (ms (300), 1.5f, 5);
    loud.run (lm, ls, s);
    for (std::size_t i = 0; i < lm.size(); ++i)
    {
        ASSERT_LE (std::abs (lm[i]), 1.0f + 2 * FLT_EPSILON) << i;
        ASSERT_LE (std::abs (ls[i]), 1.0f + 2 * FLT_EPSILON) << i;
    }
}

//==============================================================================
// Peak stores gains lookahead samples behind the write position and RMS at it. On a
// switch from Peak to RMS the next reads cover lookahead slots neither mode wrote;
// they must carry the current gain, not whatever the ring held.
TEST (GainComputer, SwitchFromPeakToRmsReadsNoStaleGains)
{
    Rig rig;
    auto s = settings (0);
    // Loud from the start and shorter than the ring, so the slots ahead still hold
    // the 1.0 the ring was filled with.
    std::vector<float> l ((std::size_t) ms (10), 1.0f), r = l;   // 2 x ceiling
    rig.run (l, r, s);
    const float settledL = rig.gc.envelopeL, settledR = rig.gc.envelopeR;
    ASSERT_LT (settledL, 0.51f);

    rig.switchDetection (s, 1);
    const std::size_t before = rig.appliedL.size();
    std::vector<float> l2 ((std::size_t) rig.lookahead + 3 * Rig::kBlock, 1.0f), r2 = l2;
    rig.run (l2, r2, s);
    for (std::size_t i = before; i < before + (std::size_t) rig.lookahead; ++i)
    {
        ASSERT_EQ (rig.appliedL[i], settledL) << i - before;
        ASSERT_EQ (rig.appliedR[i], settledR) << i - before;
    }
    for (float x : l2)
        ASSERT_LE (x, 0.55f);   // no unlimited 2 x ceiling sample slips through
}

// On a switch from RMS back to Peak the idle peak detectors must not resurrect
// peaks from before the RMS stretch...
TEST (GainComputer, SwitchFromRmsToPeakForgetsOldPeaks)
{
    Rig rig;
    auto s = settings (0);
    std::vector<float> burst (200, 0.0f), burstR = burst;
    burst.back() = 1.0f;   // the newest entry, the one refilling alone would not push out
    rig.run (burst, burstR, s);
    rig.switchDetection (s, 1);
    std::vector<float> quiet (2 * Rig::kBlock, 0.1f), quietR = quiet;
    rig.run (quiet, quietR, s);   // well within one window of samples
    rig.switchDetection (s, 0);
    rig.gc.envelopeL = rig.gc.envelopeR = 1.0f;   // isolate the detectors from the release

    const std::size_t from = rig.appliedL.size();
    std::vector<float> more (4 * Rig::kBlock, 0.1f), moreR = more;
    rig.run (more, moreR, s);
    for (std::size_t i = from; i < rig.appliedL.size(); ++i)
        ASSERT_EQ (rig.appliedL[i], 1.0f) << i - from;
}

// ...and they must see the samples whose gains Peak rewrites right after the
// switch, so a peak just before the switch is still anticipated.
TEST (GainComputer, SwitchFromRmsToPeakSeesTheLastLookaheadSamples)
{
    Rig rig;
    auto s = settings (1);
    std::vector<float> l (5 * Rig::kBlock, 0.0f), r = l;
    l.back() = 2.0f;   // 4 x ceiling, the last sample before the switch
    rig.run (l, r, s);
    rig.switchDetection (s, 0);

    std::vector<float> l2 ((std::size_t) rig.lookahead + Rig::kBlock, 0.0f), r2 = l2;
    rig.run (l2, r2, s);
    const float out = l2[(std::size_t) rig.lookahead - 1];   // the peak leaves here
    EXPECT_LT (out, 1.0f);
    EXPECT_GT (out, 0.0f);
}

//==============================================================================
TEST (GainComputer, HugeInputsGiveFiniteOutputAndRmsKeepsWorking)
{
    for (const int detection : { 0, 1 })
        for (const bool msMode : { false, true })
        {
            SCOPED_TRACE (std::to_string (detection) + (msMode ? " M/S" : " L/R"));
            Rig rig;
            const auto s = settings (detection, msMode, true);
            std::vector<float> l (1000), r (1000);
            const float values[] = { FLT_MAX, -FLT_MAX, 1e30f, 1e-40f, 0.0f, -3e38f, 7.0f };
            for (std::size_t i = 0; i < l.size(); ++i)
            {
                l[i] = values[i % 7];
                r[i] = values[(i * 3 + 1) % 7];
            }
            rig.run (l, r, s);
            for (std::size_t i = 0; i < l.size(); ++i)
                ASSERT_TRUE (std::isfinite (l[i]) && std::isfinite (r[i])) << i;
            for (float db : rig.minGainDb)
                ASSERT_TRUE (db >= -100.0f && db <= 0.0f) << db;
            EXPECT_EQ (*std::min_element (rig.minGainDb.begin(), rig.minGainDb.end()), -100.0f);

            // After a recovery, ordinary loud programme is still limited (an RMS state
            // that overflowed to infinity would have turned NaN and disabled it).
            std::vector<float> quiet ((std::size_t) ms (3000), 0.0f), quietR = quiet;
            rig.run (quiet, quietR, s);
            std::vector<float> loud ((std::size_t) ms (300), 1.0f), loudR = loud;
            rig.run (loud, loudR, s);
            EXPECT_LT (rig.appliedL.back(), 0.6f);
        }
}

TEST (GainComputer, BlockContractWithTheProcessor)
{
    Rig rig;
    auto s = settings();
    int calls = 0;
    float next = 0.4f;
    std::vector<float> l (37, 0.0f), r = l;
    // n = 0: no ceiling step, the block's own ceiling comes back, nothing moves.
    EXPECT_EQ (rig.gc.computeGains (l.data(), r.data(), 0, s, rig.rings(), rig.writePos, rig.lookahead,
                                    [&] { ++calls; return next; }), s.ceilingLin);
    EXPECT_EQ (rig.gc.applyGains (l.data(), r.data(), 0, 0.5f, false, rig.rings(), rig.writePos, rig.lookahead), 0.0f);
    EXPECT_EQ (calls, 0);
    EXPECT_EQ (rig.writePos, 0);
    // One ceiling step per sample; the last one is the block-end ceiling.
    const float blockEnd = rig.gc.computeGains (l.data(), r.data(), 37, s, rig.rings(), rig.writePos, rig.lookahead,
                                                [&] { ++calls; return next += 0.01f; });
    EXPECT_EQ (blockEnd, next);
    EXPECT_EQ (calls, 37);
    EXPECT_EQ (rig.writePos, 37);
}

TEST (GainComputer, ProcessingAllocatesNothing)
{
    Rig rig;
    rig.appliedL.reserve (20000);
    rig.appliedR.reserve (20000);
    rig.minGainDb.reserve (400);
    std::vector<float> l = noise (Rig::kBlock, 1.5f, 8), r = noise (Rig::kBlock, 1.5f, 9);

    velmora::test::ScopedAllocationCount allocations;
    for (const int detection : { 0, 1, 0 })
        for (const bool msMode : { false, true })
            for (const bool autoRelease : { false, true })
            {
                auto s = settings (0, msMode, autoRelease, 0.5f);
                rig.switchDetection (s, detection);
                for (int b = 0; b < 20; ++b)
                    rig.block (l.data(), r.data(), Rig::kBlock, s);
            }
    rig.gc.flush();
    rig.gc.setLookahead (200);
    EXPECT_EQ (allocations.count(), 0u);
}
