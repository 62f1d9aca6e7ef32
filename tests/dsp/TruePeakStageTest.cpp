#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "LiteralTruePeakStage.h"
#include "TruePeakReference.h"
#include "engine/dsp/TruePeakLookahead.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

using TruePeakLookahead::Stage;

namespace
{
constexpr double kFs = 44100.0;
constexpr double kPi = 3.14159265358979323846;

struct Stereo
{
    std::vector<float> l, r;
    std::size_t size() const { return l.size(); }
};

Stereo makeSignal (const std::string& kind, int n, unsigned seed = 1)
{
    Stereo s { std::vector<float> ((std::size_t) n), std::vector<float> ((std::size_t) n) };
    std::mt19937 rng (seed);
    std::normal_distribution<float> gauss (0.0f, 1.0f);
    std::bernoulli_distribution coin (0.5);

    for (int i = 0; i < n; ++i)
    {
        float l = 0.0f, r = 0.0f;
        if (kind == "clippedNoise")
        {
            l = std::clamp (3.0f * gauss (rng), -1.0f, 1.0f);
            r = std::clamp (3.0f * gauss (rng), -1.0f, 1.0f);
        }
        else if (kind == "binaryNoise")
        {
            l = coin (rng) ? 1.0f : -1.0f;
            r = coin (rng) ? 1.0f : -1.0f;
        }
        else if (kind == "quarterRateSine45")
        {
            // Samples at +-0.7071, reconstructed peaks at 1.0.
            l = (float) std::sin (kPi / 2.0 * i + kPi / 4.0);
            r = (float) std::sin (kPi / 2.0 * i - kPi / 4.0);
        }
        else if (kind == "nearNyquistSweep")
        {
            // 0.45 fs rising to 0.4995 fs.
            const double f0 = 0.45, f1 = 0.4995;
            const double phase = 2.0 * kPi * (f0 * i + (f1 - f0) * i * (double) i / (2.0 * n));
            l = (float) std::sin (phase);
            r = (float) std::cos (phase);
        }
        s.l[(std::size_t) i] = l;
        s.r[(std::size_t) i] = r;
    }
    return s;
}

const std::vector<std::string> kLoudKinds { "clippedNoise", "binaryNoise", "quarterRateSine45", "nearNyquistSweep" };

/** Runs a whole signal through a stage in calls whose lengths come from nextBlock. */
template <typename StageType>
Stereo runStage (StageType& stage, Stereo s, float threshold, const std::function<int()>& nextBlock)
{
    for (std::size_t pos = 0; pos < s.size();)
    {
        const int n = (int) std::min<std::size_t> ((std::size_t) nextBlock(), s.size() - pos);
        stage.process (s.l.data() + pos, s.r.data() + pos, n, threshold);
        pos += (std::size_t) n;
    }
    return s;
}

std::function<int()> fixedBlocks (int n)
{
    return [n] { return n; };
}
} // namespace

TEST (TruePeakStage, InterpolationTableReconstructsBandLimitedSignals)
{
    Stage stage;
    stage.prepare (kFs, 64);
    const double* table = stage.getPhaseTable();

    // Row p interpolates the point p/16 after the sample at tap 47, closely up to
    // 0.45 fs and still to 0.2 % at 0.48 fs, where a reconstruction filter keeps
    // most of what is there.
    const std::vector<std::pair<double, double>> cases { { 0.01, 3e-4 }, { 0.1, 3e-4 }, { 0.3, 3e-4 }, { 0.45, 3e-4 }, { 0.48, 2e-3 } };
    for (const auto& [cyclesPerSample, tolerance] : cases)
        for (const double phase : { 0.3, 1.9 })
            for (int p = 1; p < Stage::kPhases; ++p)
            {
                const double w = 2.0 * kPi * cyclesPerSample;
                double y = 0.0;
                for (int k = 0; k < Stage::kTaps; ++k)
                    y += std::sin (w * (k - 47) + phase) * table[p * Stage::kTaps + k];
                EXPECT_NEAR (y, std::sin (w * p / (double) Stage::kPhases + phase), tolerance) << "f=" << cyclesPerSample << " p=" << p;
            }
}

TEST (TruePeakStage, FirstOutputsAreSilentWhateverTheInput)
{
    Stage stage;
    stage.prepare (kFs, 32);
    const Stereo out = runStage (stage, makeSignal ("binaryNoise", 200), 0.9f, fixedBlocks (7));
    for (int i = 0; i < Stage::kDelay; ++i)
    {
        ASSERT_EQ (out.l[(std::size_t) i], 0.0f) << i;
        ASSERT_EQ (out.r[(std::size_t) i], 0.0f) << i;
    }
    EXPECT_NE (out.l[Stage::kDelay], 0.0f);
}

// Below the threshold every gain is exactly 1, so the output is the input delayed
// by exactly kDelay samples, bit for bit.
TEST (TruePeakStage, BelowThresholdIsAnExactDelay)
{
    const float threshold = 0.5f;
    struct Case { const char* name; std::function<float (int)> left, right; };
    const std::vector<Case> cases {
        { "silence", [] (int) { return 0.0f; }, [] (int) { return 0.0f; } },
        { "sine under the threshold", [] (int i) { return (float) (0.45 * std::sin (0.05 * i)); },
          [] (int i) { return (float) (-0.3 * std::cos (0.02 * i)); } },
        // Reconstructed peaks well above 5 % of the threshold but samples below the gate:
        // never interpolated, so gain 1 although nothing is measured between samples.
        { "quarter-rate sine under the gate", [] (int i) { return (float) (0.034 * std::sin (kPi / 2.0 * i + kPi / 4.0)); },
          [] (int) { return 0.0f; } },
        { "full-scale after silence, then quiet", [] (int i) { return i < 3000 ? 0.0f : (float) (0.2 * std::sin (0.3 * i)); },
          [] (int i) { return i < 3000 ? 0.0f : 0.01f; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int n = 6000;
        Stereo in { std::vector<float> (n), std::vector<float> (n) };
        for (int i = 0; i < n; ++i)
        {
            in.l[(std::size_t) i] = c.left (i);
            in.r[(std::size_t) i] = c.right (i);
        }

        Stage stage;
        stage.prepare (kFs, 128);
        Stereo out = in;
        for (int pos = 0; pos < n; pos += 100)
        {
            stage.process (out.l.data() + pos, out.r.data() + pos, 100, threshold);
            for (std::int64_t q = stage.getReadPos() - 100; q < stage.getReadPos(); ++q)
                ASSERT_EQ (stage.outputGainAt (q), 1.0f) << q;
        }
        for (int i = Stage::kDelay; i < n; ++i)
        {
            ASSERT_EQ (out.l[(std::size_t) i], in.l[(std::size_t) (i - Stage::kDelay)]) << i;
            ASSERT_EQ (out.r[(std::size_t) i], in.r[(std::size_t) (i - Stage::kDelay)]) << i;
        }
    }
}

TEST (TruePeakStage, QuarterRateSineWithPeaksBetweenSamplesIsAttenuated)
{
    // Samples under the threshold, the reconstructed peak 1.1 x threshold.
    const float threshold = 0.5f;
    const int n = 4000;
    Stereo in { std::vector<float> (n), std::vector<float> (n, 0.0f) };
    for (int i = 0; i < n; ++i)
        in.l[(std::size_t) i] = (float) (1.1 * threshold * std::sin (kPi / 2.0 * i + kPi / 4.0));

    Stage stage;
    stage.prepare (kFs, 256);
    const Stereo out = runStage (stage, in, threshold, fixedBlocks (256));

    // Unlimited, the samples would stay at 0.778 x threshold; held, the reconstructed
    // peak sits at the threshold and the samples at 0.7071 x threshold.
    float peak = 0.0f;
    for (int i = 2000; i < n; ++i)
        peak = std::max (peak, std::abs (out.l[(std::size_t) i]));
    EXPECT_NEAR (peak, 0.70711f * threshold, 1e-3f * threshold);
}

// A full-scale sample in silence with threshold 0.5: output at most 0.5 after
// kDelay samples; the gain starts falling 33 samples before the sample, has its
// full depth from 3 samples before it, and recovers no faster than the release.
// At position 0 it checks that the very first samples of a stream are held too.
TEST (TruePeakStage, ImpulseTimingAndRelease)
{
    for (const int J : { 0, 300 })
    {
        SCOPED_TRACE ("impulse at " + std::to_string (J));
        const int n = J + 40000;
        Stereo in { std::vector<float> ((std::size_t) n, 0.0f), std::vector<float> ((std::size_t) n, 0.0f) };
        in.l[(std::size_t) J] = 1.0f;

        Stage stage;
        stage.prepare (kFs, 64);
        std::vector<float> gain ((std::size_t) n + Stage::kDelay, 1.0f);   // gain[q + kDelay] for counter q
        Stereo out = in;
        for (int i = 0; i < n; ++i)
        {
            stage.process (&out.l[(std::size_t) i], &out.r[(std::size_t) i], 1, 0.5f);
            gain[(std::size_t) (stage.getReadPos() - 1 + Stage::kDelay)] = stage.outputGainAt (stage.getReadPos() - 1);
        }
        auto g = [&] (int q) { return gain[(std::size_t) (q + Stage::kDelay)]; };

        EXPECT_LE (out.l[(std::size_t) J + Stage::kDelay], 0.5f);
        EXPECT_GT (out.l[(std::size_t) J + Stage::kDelay], 0.49f);

        for (int q = -Stage::kDelay; q < J - 33; ++q)
            ASSERT_EQ (g (q), 1.0f) << q;
        EXPECT_LT (g (J - 33), 1.0f);
        for (int q = J - 3; q <= J; ++q)
            EXPECT_EQ (g (q), g (J)) << q;
        EXPECT_GT (g (J - 4), g (J - 3));

        // The hold keeps the full depth for its length, then the release takes over:
        // from each gain to the next the rise is at most (1 - g) x releaseCoeff.
        const int hold = (int) stage.getHoldLength();
        EXPECT_EQ (g (J + hold + 1), g (J));
        EXPECT_GT (g (J + hold + 2), g (J));
        const int last = n - 1 - Stage::kDelay;
        const double rc = stage.getReleaseCoeff();
        for (int q = J; q < last; ++q)
            ASSERT_LE (g (q + 1), g (q) + (1.0f - g (q)) * rc + 1e-7) << q;
        // Gains close to 1 snap to exactly 1.
        EXPECT_EQ (g (last), 1.0f);
    }
}

// How a stream is cut into calls changes nothing.
TEST (TruePeakStage, ResultDoesNotDependOnCallLengths)
{
    const int maxBlock = 512;
    const Stereo in = makeSignal ("clippedNoise", 20000, 7);
    Stage reference;
    reference.prepare (kFs, maxBlock);
    const Stereo expected = runStage (reference, in, 0.8f, fixedBlocks (maxBlock));

    std::mt19937 rng (3);
    std::uniform_int_distribution<int> randomLength (1, maxBlock);
    const std::vector<std::pair<const char*, std::function<int()>>> cuts {
        { "1", fixedBlocks (1) },
        { "64", fixedBlocks (64) },
        { "random", [&] { return randomLength (rng); } },
        { "longer than maxBlock", fixedBlocks (3 * maxBlock + 5) },
    };
    for (const auto& [name, cut] : cuts)
    {
        SCOPED_TRACE (name);
        Stage stage;
        stage.prepare (kFs, maxBlock);
        const Stereo out = runStage (stage, in, 0.8f, cut);
        ASSERT_EQ (out.l, expected.l);
        ASSERT_EQ (out.r, expected.r);
    }
}

// The stage's own bound, exactly: every sample is multiplied by a gain no larger
// than its raw gain, so no output sample exceeds the threshold.
TEST (TruePeakStage, LoudAdversarialMaterialStaysUnderTheThreshold)
{
    const int maxBlock = 512;
    for (const auto& kind : kLoudKinds)
        for (const float threshold : { 0.9817479f, 0.5f, 0.0617f })
        {
            SCOPED_TRACE (kind + " threshold " + std::to_string (threshold));
            Stage stage;
            stage.prepare (kFs, maxBlock);
            Stereo s = makeSignal (kind, 48 * maxBlock, 11);
            float peak = 0.0f;
            for (std::size_t pos = 0; pos < s.size(); pos += maxBlock)
            {
                stage.process (s.l.data() + pos, s.r.data() + pos, maxBlock, threshold);
                for (std::int64_t q = std::max<std::int64_t> (0, stage.getReadPos() - maxBlock); q < stage.getReadPos(); ++q)
                    ASSERT_LE ((double) stage.outputGainAt (q), stage.rawGainAt (q)) << q;
                for (int i = 0; i < maxBlock; ++i)
                    peak = std::max ({ peak, std::abs (s.l[pos + (std::size_t) i]), std::abs (s.r[pos + (std::size_t) i]) });
            }
            EXPECT_LE (peak, threshold);
            EXPECT_GT (peak, 0.25f * threshold);
        }
}

// The shipped stage (direct reads, vectorised interpolation, bounded gains) stays
// within float rounding of a plain transcription.
namespace
{
/** Band-limits a channel as the 8x round trip in front of the stage does: a
    linear-phase low-pass, flat to 0.45 fs and about 6 dB down at 0.49 fs. */
std::vector<float> bandLimited (const std::vector<float>& x)
{
    constexpr int half = 48;
    std::vector<double> taps (2 * half + 1);
    for (int k = -half; k <= half; ++k)
    {
        const double r = (double) k / (half + 1);
        const double window = std::cyl_bessel_i (0.0, 8.0 * std::sqrt (1.0 - r * r)) / std::cyl_bessel_i (0.0, 8.0);
        const double c = 0.485;
        taps[(std::size_t) (k + half)] = (k == 0 ? 2.0 * c : std::sin (2.0 * kPi * c * k) / (kPi * k)) * window;
    }
    std::vector<float> y (x.size(), 0.0f);
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        double acc = 0.0;
        for (int k = -half; k <= half; ++k)
            if (n >= (std::size_t) (k + half) && n - (std::size_t) (k + half) < x.size())
                acc += taps[(std::size_t) (k + half)] * x[n - (std::size_t) (k + half)];
        y[n] = (float) acc;
    }
    return y;
}

/** Hard material for the stage, clipped at full scale before the band-limiting as
    the chain clips at the ceiling: segments of 1200 samples holding one to three
    sine bursts between 0.44 fs and Nyquist, 3 to 80 samples long and up to 26 dB
    over full scale, half of them over a steady tone. The bursts put isolated peaks
    between samples, under a gain that dives steeply just before them. */
std::vector<float> nearNyquistBursts (int segments, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> u (0.0, 1.0);
    constexpr int segment = 1200;
    std::vector<float> x ((std::size_t) (segments * segment), 0.0f);
    for (int s = 0; s < segments; ++s)
    {
        const std::size_t start = (std::size_t) (s * segment);
        const int bursts = 1 + (int) (u (rng) * 3);
        for (int b = 0; b < bursts; ++b)
        {
            const double f = 0.44 + 0.06 * u (rng);
            const int length = 3 + (int) (u (rng) * 80);
            const double level = 0.5 + std::pow (u (rng), 2.0) * 20.0;
            const std::size_t at = start + 200 + (std::size_t) (u (rng) * 150);
            const double phase = u (rng) * 2.0 * kPi;
            const int shape = (int) (u (rng) * 3);
            for (int k = 0; k < length; ++k)
            {
                const double envelope = shape == 0 ? std::sin (kPi * k / length) : shape == 1 ? 1.0 : (double) k / length;
                x[at + (std::size_t) k] += (float) (level * envelope * std::sin (2.0 * kPi * f * k + phase));
            }
        }
        if (u (rng) < 0.5)
        {
            const double f = 0.3 + 0.2 * u (rng), level = 0.9 * u (rng), phase = 6.0 * u (rng);
            for (int k = 0; k < segment - 100; ++k)
                x[start + (std::size_t) k] += (float) (level * std::sin (2.0 * kPi * f * k + phase));
        }
    }
    for (auto& v : x)
        v = std::clamp (v, -1.0f, 1.0f);
    return x;
}
} // namespace

// What the stage lets through between samples, measured at 32 points per sample
// on band-limited hard material: it stays within 0.08 dB of the threshold, half
// of the 0.16 dB the threshold leaves below the ceiling. Near-Nyquist bursts
// are where an eight-point interpolation, a filter that fades before Nyquist and a
// gain still diving into the peak each miss the most.
TEST (TruePeakStage, ReconstructedPeaksStayWithinTheMargin)
{
    const velmora::test::TruePeakReference reference;
    const float threshold = TruePeakLookahead::thresholdForCeiling (1.0f);
    const double allowed = threshold * std::pow (10.0, 0.08 / 20.0);

    std::mt19937 rng (5);
    std::normal_distribution<float> gauss (0.0f, 1.0f);
    std::bernoulli_distribution coin (0.5);
    const int n = 48000;
    const std::vector<std::pair<std::string, std::function<std::vector<float> (unsigned)>>> materials {
        { "near-Nyquist bursts", [] (unsigned seed) { return nearNyquistBursts (200, seed); } },
        { "clipped noise", [&] (unsigned) { std::vector<float> x (n); for (auto& v : x) v = std::clamp (3.0f * gauss (rng), -1.0f, 1.0f); return x; } },
        { "binary noise", [&] (unsigned) { std::vector<float> x (n); for (auto& v : x) v = coin (rng) ? 1.0f : -1.0f; return x; } },
        { "squares of many periods", [] (unsigned) { std::vector<float> x (n); for (int i = 0; i < n; ++i) { const int period = 2 + (i / 960) * 3 % 97; x[(std::size_t) i] = i % period < period / 2 ? 1.0f : -1.0f; } return x; } },
    };

    for (const auto& [name, make] : materials)
    {
        SCOPED_TRACE (name);
        Stereo s { bandLimited (make (1)), bandLimited (make (2)) };
        Stage stage;
        stage.prepare (48000.0, 512);
        s = runStage (stage, s, threshold, fixedBlocks (512));
        double peak = 0.0;
        for (const auto* channel : { &s.l, &s.r })
            peak = std::max (peak, reference.peak (*channel, 0, channel->size(), threshold));
        EXPECT_LE (peak, allowed) << "reconstructed peak " << 20.0 * std::log10 (peak / threshold) << " dB over the threshold";
        EXPECT_GT (peak, 0.9 * threshold);
    }
}

// Both vector paths of the interpolation sum in the same order: the same stream
// gives the same output on every processor.
TEST (TruePeakStage, VectorPathsGiveIdenticalResults)
{
    if (! TruePeakLookahead::detail::wideInterpolationAvailable())
        GTEST_SKIP() << "no four-lane path on this processor";

    const Stereo in { bandLimited (nearNyquistBursts (40, 3)), bandLimited (nearNyquistBursts (40, 4)) };
    Stereo outputs[2];
    for (const bool narrow : { false, true })
    {
        TruePeakLookahead::detail::useNarrowInterpolation (narrow);
        Stage stage;
        stage.prepare (48000.0, 256);
        outputs[narrow ? 1 : 0] = runStage (stage, in, 0.7f, fixedBlocks (256));
    }
    TruePeakLookahead::detail::useNarrowInterpolation (false);
    EXPECT_EQ (outputs[0].l, outputs[1].l);
    EXPECT_EQ (outputs[0].r, outputs[1].r);
}

TEST (TruePeakStage, MatchesTheLiteralTranscription)
{
    const int maxBlock = 300;
    for (const auto& kind : kLoudKinds)
    {
        SCOPED_TRACE (kind);
        const Stereo in = makeSignal (kind, 5000, 5);
        Stage stage;
        stage.prepare (kFs, maxBlock);
        velmora::test::LiteralTruePeakStage literal;
        literal.prepare (kFs, maxBlock);
        for (int p = 0; p < Stage::kPhases * Stage::kTaps; ++p)
            ASSERT_NEAR (stage.getPhaseTable()[p], literal.phaseTable()[(std::size_t) p], 1e-15);

        const Stereo a = runStage (stage, in, 0.7f, fixedBlocks (maxBlock));
        const Stereo b = runStage (literal, in, 0.7f, fixedBlocks (maxBlock));
        for (std::size_t i = 0; i < in.size(); ++i)
        {
            ASSERT_NEAR (a.l[i], b.l[i], 3.0f * FLT_EPSILON * std::abs (b.l[i])) << i;
            ASSERT_NEAR (a.r[i], b.r[i], 3.0f * FLT_EPSILON * std::abs (b.r[i])) << i;
        }
    }
}

// A threshold that comes down while the stage runs: the analyses take the lower
// one at once, and the output follows a 10 ms glide down to it. Samples analysed
// before the drop, against the higher threshold, are still on their way out; a
// peak among them at the old threshold leaves under the glide all the same, and
// after it the guard lets go: the output is again the stage's own, bit for bit.
TEST (TruePeakStage, ThresholdComingDownHoldsFromTheFirstOutputItLowers)
{
    constexpr double fs = 48000.0;
    constexpr int glide = 480;
    constexpr int drop = 2000;     // first sample with the lower threshold
    constexpr int n = drop + 3000;
    const float high = 0.97f;
    for (const float low : { 0.92f, 0.4f, 0.06f })
        for (int late = 0; late <= Stage::kLead + 4; late += 3)   // the peak leaves this long after the drop
            for (const int chunk : { 1, 64 })
            {
                SCOPED_TRACE ("low " + std::to_string (low) + ", peak out " + std::to_string (late)
                              + " samples after the drop, chunks of " + std::to_string (chunk));
                std::vector<float> analysis ((std::size_t) n, high), output ((std::size_t) n, high);
                const std::vector<float> unguarded ((std::size_t) n, 1e30f);   // never under an analysed threshold
                for (int i = drop; i < n; ++i)
                {
                    analysis[(std::size_t) i] = low;
                    output[(std::size_t) i] = i - drop < glide ? high + (low - high) * (float) (i - drop + 1) / glide : low;
                }
                Stereo in { std::vector<float> ((std::size_t) n, 0.0f), std::vector<float> ((std::size_t) n, 0.0f) };
                in.l[(std::size_t) (drop + late - Stage::kDelay)] = 1.5f;   // the stage itself brings it down to `high`
                in.r[(std::size_t) (drop + late - Stage::kDelay)] = -1.5f;

                Stereo guarded = in, unlimited = in;
                Stage a, b;
                a.prepare (fs, 64);
                b.prepare (fs, 64);
                for (int pos = 0; pos < n; pos += chunk)
                {
                    const int m = std::min (chunk, n - pos);
                    a.process (guarded.l.data() + pos, guarded.r.data() + pos, m, analysis.data() + pos, output.data() + pos);
                    b.process (unlimited.l.data() + pos, unlimited.r.data() + pos, m, analysis.data() + pos, unguarded.data() + pos);
                }

                // Without the guard a peak analysed before the drop would leave at the old threshold.
                if (late < Stage::kLead)
                    EXPECT_GT (std::abs (unlimited.l[(std::size_t) (drop + late)]), 0.99f * high);
                for (int i = 0; i < n; ++i)
                    for (const auto* x : { &guarded.l, &guarded.r })
                        ASSERT_LE (std::abs ((*x)[(std::size_t) i]), output[(std::size_t) i]) << i;
                for (int i = 0; i < n; ++i)
                {
                    ASSERT_LE (std::abs (guarded.l[(std::size_t) i]), std::abs (unlimited.l[(std::size_t) i])) << i;
                    if (i >= drop + glide + 1000)
                        ASSERT_EQ (guarded.l[(std::size_t) i], unlimited.l[(std::size_t) i]) << i;
                }
            }
}

// The processor gives the stage thresholds per sample; held constant they give
// exactly what the single threshold gives.
TEST (TruePeakStage, ConstantThresholdsPerSampleMatchTheSingleThreshold)
{
    const Stereo in = makeSignal ("clippedNoise", 8000, 13);
    Stage single, perSample;
    single.prepare (kFs, 256);
    perSample.prepare (kFs, 256);
    const Stereo expected = runStage (single, in, 0.7f, fixedBlocks (200));
    Stereo out = in;
    const std::vector<float> thresholds (200, 0.7f);
    for (std::size_t pos = 0; pos < out.size(); pos += 200)
        perSample.process (out.l.data() + pos, out.r.data() + pos, 200, thresholds.data(), thresholds.data());
    EXPECT_EQ (out.l, expected.l);
    EXPECT_EQ (out.r, expected.r);
}

TEST (TruePeakStage, NonFiniteInputAndNonPositiveThreshold)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const int n = 400;
    Stereo in = makeSignal ("binaryNoise", n, 2);
    for (int i : { 10, 11, 200 })
    {
        in.l[(std::size_t) i] = nan;
        in.r[(std::size_t) i] = (i == 11) ? -inf : inf;
    }

    for (const float threshold : { 0.5f, 0.0f, -1.0f })
    {
        SCOPED_TRACE (threshold);
        Stage stage;
        stage.prepare (kFs, 64);
        const Stereo out = runStage (stage, in, threshold, fixedBlocks (64));
        for (int i = 0; i < n; ++i)
        {
            ASSERT_TRUE (std::isfinite (out.l[(std::size_t) i]) && std::isfinite (out.r[(std::size_t) i])) << i;
            if (i >= Stage::kDelay && threshold <= 0.0f)
            {
                // No limiting: the sanitised input, delayed.
                const float l = in.l[(std::size_t) (i - Stage::kDelay)];
                ASSERT_EQ (out.l[(std::size_t) i], std::isfinite (l) ? l : 0.0f) << i;
            }
        }
        for (int i : { 10, 11, 200 })
            EXPECT_EQ (out.r[(std::size_t) (i + Stage::kDelay)], 0.0f);
    }
}

//==============================================================================
// The block step around the stage, with a fake band-limiting pass that only delays
// by a whole number of samples (the oversampler's latency).
namespace
{
struct RoutingRig
{
    static constexpr int kLatency = 5;
    int maxBlock = 64;
    int ringLength = kLatency + 64 + 20 + 78;
    std::vector<float> wetL, wetR, offL, offR, shadowL, shadowR, thresholdsA, thresholdsB;
    int wetWritePos = 0;
    int offWrite = 0;
    Stage stage;
    std::vector<float> pipeL = std::vector<float> (kLatency, 0.0f), pipeR = std::vector<float> (kLatency, 0.0f);

    RoutingRig()
        : wetL ((std::size_t) ringLength), wetR ((std::size_t) ringLength), offL ((std::size_t) ringLength),
          offR ((std::size_t) ringLength), shadowL ((std::size_t) maxBlock), shadowR ((std::size_t) maxBlock),
          thresholdsA ((std::size_t) maxBlock), thresholdsB ((std::size_t) maxBlock)
    {
        stage.prepare (kFs, maxBlock);
    }

    void delayLine (float* l, float* r, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            const float dl = pipeL.front(), dr = pipeR.front();
            pipeL.erase (pipeL.begin());
            pipeR.erase (pipeR.begin());
            pipeL.push_back (l[i]);
            pipeR.push_back (r[i]);
            l[i] = dl;
            r[i] = dr;
        }
    }

    /** One block: block holds the step's input (the delta signal in mode 3); wet is
        the block's wet signal, written to the wet ring first as the chain does. */
    void run (std::vector<float>& l, std::vector<float>& r, const std::vector<float>& wl, const std::vector<float>& wr,
              int bypassMode, bool truePeak, float ceiling)
    {
        const std::vector<float> ceilings (l.size(), ceiling);
        run (l, r, wl, wr, bypassMode, truePeak, ceilings, ceilings);
    }

    /** The same with the ceilings of each sample: the glide's and the one held. */
    void run (std::vector<float>& l, std::vector<float>& r, const std::vector<float>& wl, const std::vector<float>& wr,
              int bypassMode, bool truePeak, const std::vector<float>& glide, const std::vector<float>& held)
    {
        const int n = (int) l.size();
        for (int i = 0; i < n; ++i)
        {
            wetL[(std::size_t) wetWritePos] = wl[(std::size_t) i];
            wetR[(std::size_t) wetWritePos] = wr[(std::size_t) i];
            wetWritePos = (wetWritePos + 1) % ringLength;
        }
        TruePeakLookahead::RoutingBuffers b;
        b.blockL = l.data();
        b.blockR = r.data();
        b.wetL = wetL.data();
        b.wetR = wetR.data();
        b.wetWritePos = wetWritePos;
        b.offDelayL = offL.data();
        b.offDelayR = offR.data();
        b.ringLength = ringLength;
        b.shadowL = shadowL.data();
        b.shadowR = shadowR.data();
        b.analysisThresholds = thresholdsA.data();
        b.outputThresholds = thresholdsB.data();
        b.maxBlock = maxBlock;
        TruePeakLookahead::processFinalStage (stage, b, offWrite, n, bypassMode, truePeak, { glide.data(), held.data() },
                                              kLatency, [this] (float* cl, float* cr, int cn) { delayLine (cl, cr, cn); });
    }
};
} // namespace

// True Peak on and off give the same delay, and switching between them mid-stream
// neither restarts the stage nor breaks the signal.
TEST (TruePeakRouting, OnAndOffShareTheDelayAndSwitchSeamlessly)
{
    RoutingRig rig;
    const int total = 64 * 40;
    const int delay = RoutingRig::kLatency + Stage::kDelay;
    std::vector<float> input ((std::size_t) total), output;
    for (int i = 0; i < total; ++i)
        input[(std::size_t) i] = (float) (0.6 * std::sin (0.01 * i));   // under the threshold

    for (int block = 0; block < 40; ++block)
    {
        std::vector<float> l (input.begin() + block * 64, input.begin() + (block + 1) * 64);
        std::vector<float> r = l;
        rig.run (l, r, l, r, 0, (block / 5) % 2 == 0, 1.0f);
        output.insert (output.end(), l.begin(), l.end());
    }
    for (int i = delay; i < total; ++i)
        ASSERT_EQ (output[(std::size_t) i], input[(std::size_t) (i - delay)]) << i;
}

// Each output sample is held to the ceiling of its own position in the block:
// with True Peak off clipped at the held ceiling, with it on under the threshold
// of the glide's ceiling there, and of the held one once the stage has analysed
// it against that. Held at 0.5, and falling from 0.9 to 0.5 in block 12 (held at
// 0.5 from there, the glide down over 200 samples).
TEST (TruePeakRouting, OffClipsAtTheCeilingAndOnHoldsTheThreshold)
{
    constexpr int blocks = 30, drop = 12 * 64, glideLength = 200;
    for (const bool falling : { false, true })
        for (const bool truePeak : { false, true })
        {
            SCOPED_TRACE (std::string (truePeak ? "on" : "off") + (falling ? ", falling" : ", held"));
            std::vector<float> glide (64 * blocks, 0.5f), held (64 * blocks, 0.5f);
            for (int i = 0; falling && i < 64 * blocks; ++i)
            {
                glide[(std::size_t) i] = i < drop ? 0.9f : 0.9f - 0.4f * (float) std::min (i - drop + 1, glideLength) / glideLength;
                held[(std::size_t) i] = i < drop ? 0.9f : 0.5f;
            }
            RoutingRig rig;
            const Stereo in = makeSignal ("clippedNoise", 64 * blocks, 4);
            std::vector<float> outL;
            for (int block = 0; block < blocks; ++block)
            {
                const auto part = [block] (const std::vector<float>& v)
                { return std::vector<float> (v.begin() + block * 64, v.begin() + (block + 1) * 64); };
                std::vector<float> l = part (in.l), r = part (in.r);
                rig.run (l, r, l, r, 0, truePeak, part (glide), part (held));
                outL.insert (outL.end(), l.begin(), l.end());
            }
            const int delay = RoutingRig::kLatency + Stage::kDelay;
            for (int i = delay; i < (int) outL.size(); ++i)
            {
                const float x = in.l[(std::size_t) (i - delay)];
                const float y = outL[(std::size_t) i];
                if (truePeak)
                {
                    ASSERT_LE (std::abs (y), TruePeakLookahead::thresholdForCeiling (glide[(std::size_t) i])) << i;
                    const int analysedAt = i - Stage::kLead;
                    if (analysedAt >= 0)
                        ASSERT_LE (std::abs (y), TruePeakLookahead::thresholdForCeiling (held[(std::size_t) analysedAt])) << i;
                }
                else
                {
                    ASSERT_EQ (y, std::clamp (x, -held[(std::size_t) i], held[(std::size_t) i])) << i;
                }
            }
        }
}

// In the Delta mode the block (the delta signal) passes unchanged while the stage
// runs on the wet signal: after leaving Delta its delay line holds wet samples.
TEST (TruePeakRouting, DeltaLeavesTheBlockAndFeedsTheStageTheWetSignal)
{
    RoutingRig rig;
    std::vector<float> wet (64), delta (64);
    std::vector<float> wetHistory;
    for (int block = 0; block < 6; ++block)
    {
        for (int i = 0; i < 64; ++i)
        {
            wet[(std::size_t) i] = (float) (0.4 * std::sin (0.02 * (block * 64 + i)));
            delta[(std::size_t) i] = 0.001f * (float) i;
        }
        std::vector<float> l = delta, r = delta;
        rig.run (l, r, wet, wet, 3, true, 1.0f);
        ASSERT_EQ (l, delta);
        ASSERT_EQ (r, delta);
        wetHistory.insert (wetHistory.end(), wet.begin(), wet.end());
    }

    // Back to normal with a silent block: the first outputs are the delayed wet signal.
    std::vector<float> l (64, 0.0f), r (64, 0.0f);
    rig.run (l, r, l, r, 0, true, 1.0f);
    const int delay = RoutingRig::kLatency + Stage::kDelay;
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (l[(std::size_t) i], wetHistory[wetHistory.size() + (std::size_t) i - (std::size_t) delay]) << i;
}

TEST (TruePeakStage, ProcessingAllocatesNothing)
{
    Stage stage;
    stage.prepare (kFs, 512);
    Stereo s = makeSignal ("binaryNoise", 4096, 9);
    RoutingRig rig;
    std::vector<float> l (64, 0.9f), r (64, -0.9f), wl (64, 0.3f), wr (64, 0.2f), ceilings (64, 0.8f);

    velmora::test::ScopedAllocationCount allocations;
    for (std::size_t pos = 0; pos < s.size(); pos += 512)
        stage.process (s.l.data() + pos, s.r.data() + pos, 512, 0.7f);
    for (int mode : { 0, 3 })
        for (bool tp : { true, false })
        {
            TruePeakLookahead::RoutingBuffers b;
            b.blockL = l.data();
            b.blockR = r.data();
            b.wetL = wl.data();
            b.wetR = wr.data();
            b.wetWritePos = 64;
            b.offDelayL = rig.offL.data();
            b.offDelayR = rig.offR.data();
            b.ringLength = rig.ringLength;
            b.shadowL = rig.shadowL.data();
            b.shadowR = rig.shadowR.data();
            b.analysisThresholds = rig.thresholdsA.data();
            b.outputThresholds = rig.thresholdsB.data();
            b.maxBlock = rig.maxBlock;
            TruePeakLookahead::processFinalStage (rig.stage, b, rig.offWrite, 64, mode, tp,
                                                  { ceilings.data(), ceilings.data() }, 5, [] (float*, float*, int) {});
        }
    EXPECT_EQ (allocations.count(), 0u);
}
