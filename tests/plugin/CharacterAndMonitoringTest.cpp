// The chain with the character curves, Gain Match and Delta switched in.
#include <gtest/gtest.h>

#include "ProcessorTestUtils.h"
#include "TruePeakReference.h"

#include <random>

using velmora::test::render;
using velmora::test::setRaw;

namespace
{
using Source = std::function<std::pair<float, float> (int)>;

Source sineAt (double frequency, double rate, float amplitude)
{
    return [=] (int i)
    {
        // Phase is computed in double from the sample index alone, so the source returns the same
        // pair for a given i however often it is called; PlaysExactlyWhatTheLimiterRemoved relies
        // on this when it rebuilds the dry input at i - latency.
        const float s = amplitude * (float) std::sin (2.0 * M_PI * frequency * i / rate);
        return std::pair { s, 0.7f * s };
    };
}

// RMS of v from index from to the end; from must be below v.size(), because with from equal to the
// size the divisor is zero.
double rms (const std::vector<float>& v, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < v.size(); ++i)
        sum += (double) v[i] * v[i];
    return std::sqrt (sum / (double) (v.size() - from));
}

// Builds a loud, busy two-channel signal: a 60 Hz tone under a decaying envelope restarted every
// 0.1 s, steady 330 Hz and 7 kHz tones, and noise, all scaled by 3 so the limiter has plenty to
// remove.
Source denseMix (double rate)
{
    return [rate] (int i)
    {
        // The noise is a hash of the index rather than a generator with state, so the source stays
        // deterministic and can be called for any i in any order.
        auto x = (std::uint32_t) i * 2654435761u;
        x ^= x >> 13;
        // The low 16 bits divided by 32768 minus 1 span [-1, 1), scaled to ±0.2; for example, 0
        // gives -0.2 and 32768 gives 0.
        const float n = 0.2f * ((float) (x & 0xffff) / 32768.0f - 1.0f);
        const double t = i / rate;
        // fmod(t, 0.1) restarts the exponential every 100 ms; at a rate of 30 per second it falls
        // to exp(-3), about 0.05 of its start, just before each restart.
        const double m = 0.6 * std::exp (-30.0 * std::fmod (t, 0.1)) * std::sin (2.0 * M_PI * 60.0 * t)
                       + 0.3 * std::sin (2.0 * M_PI * 330.0 * t) + 0.2 * std::sin (2.0 * M_PI * 7000.0 * t);
        // The right channel takes 0.9 of the tones and the noise with the opposite sign, so the
        // two channels are correlated but never equal.
        return std::pair { 3.0f * ((float) m + n), 3.0f * ((float) (0.9 * m) - n) };
    };
}
} // namespace

// Covers every pairing of five character values, four oversampling values and two mix amounts (40
// processors), each fed the dense mix and checked on both channels once settled.
TEST (Character, EveryCurveStillHoldsTheCeilingOnTruePeaks)
{
    const velmora::test::TruePeakReference reference;
    // -1 dB as a linear gain: 10^(-0.05) ≈ 0.891.
    const float ceiling = std::pow (10.0f, 0.05f * -1.0f);
    for (int character = 0; character < 5; ++character)
        for (int os = 0; os < 4; ++os)
            for (float mix : { 30.0f, 100.0f })
            {
                NewProjectAudioProcessor p;
                setRaw (p, "character", (float) character);
                setRaw (p, "oversampling", (float) os);
                setRaw (p, "characterMix", mix);
                p.prepareToPlay (48000.0, 512);
                auto out = render (p, 12000, { 512, 33 }, denseMix (48000.0));
                // Skips the reported latency plus 480 samples (10 ms at 48 kHz), so start-up
                // output is not checked.
                const size_t settled = (size_t) p.getLatencySamples() + 480;
                const auto label = ::testing::Message() << "character " << character << ", oversampling " << os << ", mix " << mix;
                for (const auto* ch : { &out.left, &out.right })
                {
                    for (size_t i = settled; i < ch->size(); ++i)
                    {
                        ASSERT_TRUE (std::isfinite ((*ch)[i])) << label;
                        // Each settled sample may reach ceiling × 0.9817479; nextafter toward 2.0
                        // allows exactly one float step above that product for rounding.
                        ASSERT_LE (std::abs ((*ch)[i]), std::nextafter (ceiling * 0.9817479f, 2.0f)) << label;
                    }
                    // Besides the sample values, the reference's true-peak reading over the
                    // settled span, given the ceiling, must not exceed the ceiling.
                    EXPECT_LE (reference.peak (*ch, settled, ch->size(), ceiling), ceiling) << label;
                }
            }
}

TEST (Delta, CancelsExactlyWithoutOversamplingOrLimiting)
{
    NewProjectAudioProcessor p;
    setRaw (p, "oversampling", 0.0f);
    setRaw (p, "bypassMode", 3.0f);
    p.prepareToPlay (44100.0, 256);
    auto out = render (p, 20000, { 256, 100 }, sineAt (1000.0, 44100.0, 0.5f));
    for (size_t i = 0; i < out.left.size(); ++i)
        ASSERT_EQ (out.left[i], 0.0f) << i;
}

// For oversampling 1 to 3 at five frequencies, the residual is compared with the sine's RMS of
// 0.5/√2 ≈ 0.354; -55 dB means an RMS below about 0.00063.
TEST (Delta, ResidualOfTheOversamplersIsFarBelowTheSignal)
{
    // A wrong sign on the fractional delay leaves about -17 dB at 1 kHz.
    for (int os = 1; os < 4; ++os)
        for (double frequency : { 100.0, 1000.0, 5000.0, 12000.0, 18000.0 })
        {
            NewProjectAudioProcessor p;
            setRaw (p, "oversampling", (float) os);
            setRaw (p, "bypassMode", 3.0f);
            p.prepareToPlay (48000.0, 512);
            const auto source = sineAt (frequency, 48000.0, 0.5f);
            auto out = render (p, 24000, { 512 }, source);
            // The extra 2000 samples past the latency keep the oversampling's start-up out of the
            // RMS.
            const size_t settled = (size_t) p.getLatencySamples() + 2000;
            const double residualDb = 20.0 * std::log10 (rms (out.left, settled) / (0.5 / std::sqrt (2.0)));
            EXPECT_LT (residualDb, -55.0) << "oversampling " << os << ", " << frequency << " Hz";
        }
}

TEST (Delta, PlaysExactlyWhatTheLimiterRemoved)
{
    // Delta + the processed signal (True Peak off, so the stage only delays)
    // is the trimmed input delayed by the latency.
    const auto source = denseMix (44100.0);
    // Each run builds a fresh processor whose settings differ only in the mode, so both renders
    // start from the same state and see the same input.
    const auto run = [&] (int mode)
    {
        NewProjectAudioProcessor p;
        setRaw (p, "oversampling", 0.0f);
        setRaw (p, "truePeak", 0.0f);
        setRaw (p, "inputGain", 3.0f);
        setRaw (p, "bypassMode", (float) mode);
        p.prepareToPlay (44100.0, 256);
        return std::pair { render (p, 20000, { 256 }, source), p.getLatencySamples() };
    };
    const auto [processed, latency] = run (0);
    const auto [delta, latency2] = run (3);
    ASSERT_EQ (latency, latency2);
    // The +3 dB trim as a linear factor, 10^0.15 ≈ 1.413, applied to the rebuilt dry signal.
    const float trim = std::pow (10.0f, 0.05f * 3.0f);
    double removed = 0.0;
    for (int i = latency; i < 20000; ++i)
    {
        // Source index i - latency is the input sample that output sample i was made from.
        const float dry = source (i - latency).first * trim;
        ASSERT_NEAR (delta.left[(size_t) i] + processed.left[(size_t) i], dry, 2e-6f) << i;
        removed = std::max (removed, (double) std::abs (delta.left[(size_t) i]));
    }
    // A removed peak above 0.5 shows that the delta is not empty, so the sum check did not pass
    // merely because processed equals dry.
    EXPECT_GT (removed, 0.5) << "the limiter was working";
}

TEST (GainMatch, SettlesAtTheInverseOfTheTrimAndGlidesBack)
{
    // +12 dB of trim into a limiter far below the ceiling: the Gain Match gain
    // settles at 0.25, so the output level equals the input level.
    const auto source = sineAt (440.0, 44100.0, 0.05f);
    // The reference keeps mode 0 and gives the trimmed level; p alone gets mode 2, so their ratio
    // is the Gain Match gain.
    NewProjectAudioProcessor reference, p;
    for (auto* q : { &reference, &p })
    {
        setRaw (*q, "inputGain", 12.0f);
        q->prepareToPlay (44100.0, 441);
    }
    setRaw (p, "bypassMode", 2.0f);
    const auto ref = render (reference, 44100, { 441 }, source);
    const auto out = render (p, 44100, { 441 }, source);
    // Only the last 4100 of 44100 samples are measured, after the gain has had time to settle.
    const size_t tail = 40000;
    // +12 dB is 10^0.6 ≈ 3.98, so the matching gain is about 1/3.98 ≈ 0.251, inside the 0.005
    // tolerance of 0.25.
    EXPECT_NEAR (rms (out.left, tail) / rms (ref.left, tail), 0.25, 0.005);
    EXPECT_NEAR (p.getGainMatchGain(), 0.25f, 0.002f);

    // Back to Off: the gain returns to 1 over 30 ms (1323 samples at 44.1 kHz).
    setRaw (p, "bypassMode", 0.0f);
    const auto refOff = render (reference, 4410, { 441 }, source);
    const auto off = render (p, 4410, { 441 }, source);
    // Walks forward from i to the first sample where the reference is at least 0.05 in size; the
    // trimmed reference peaks near 0.05 × 3.98 ≈ 0.2, so the walk is short.
    const auto gainAt = [&] (size_t i)
    {
        // The ratio of the two outputs, away from zero crossings.
        for (; std::abs (refOff.left[i]) < 0.05f; ++i) {}
        return off.left[i] / refOff.left[i];
    };
    EXPECT_NEAR (gainAt (0), 0.25f, 0.01f);
    // Sample 661 is half of the 1323-sample glide, so a linear move from 0.25 to 1 is at 0.25 +
    // 0.5 × 0.75 = 0.625.
    EXPECT_NEAR (gainAt (661), 0.625f, 0.02f);
    // 1400 lies past the end of the glide at 1323, so only rounding may remain.
    EXPECT_NEAR (gainAt (1400), 1.0f, 1e-5f);
    EXPECT_FLOAT_EQ (gainAt (3000), 1.0f);
}

TEST (GainMatch, SilenceSetsUnityAtOnce)
{
    NewProjectAudioProcessor p;
    setRaw (p, "inputGain", 12.0f);
    setRaw (p, "bypassMode", 2.0f);
    p.prepareToPlay (44100.0, 441);
    render (p, 44100, { 441 }, sineAt (440.0, 44100.0, 0.05f));
    ASSERT_NEAR (p.getGainMatchGain(), 0.25f, 0.002f);

    // Feed silence block by block: the first block whose processed signal is
    // silent puts the gain at 1 without a glide.
    float previous = p.getGainMatchGain();
    // At most four 441-sample blocks of silence; the loop ends as soon as the gain reads exactly
    // 1.
    for (int b = 0; b < 4 && p.getGainMatchGain() != 1.0f; ++b)
    {
        // previous keeps the gain from before the block that set 1, so a glide would show here as
        // a value well above the matched gain.
        previous = p.getGainMatchGain();
        render (p, 441, { 441 }, [] (int) { return std::pair { 0.0f, 0.0f }; });
    }
    EXPECT_EQ (p.getGainMatchGain(), 1.0f);
    EXPECT_LT (previous, 0.3f) << "straight from the matched gain, no glide";
}
