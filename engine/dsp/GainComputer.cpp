/*
 * Implements GainComputer's rate-dependent setup, its state clearing and its lookahead windows. It
 * also implements the repair of the gain ring when detection switches between Peak and RMS, and
 * the per-block conversion of settings into coefficients. It also computes the programme-dependent
 * release and applies the stored gains. computeGains (in the header) writes samples and gains into
 * the shared rings and advances the write position. applyGains then reads from lookahead + n slots
 * behind that position, so both must be given the same rings and lookahead.
 */
#include "engine/dsp/GainComputer.h"

namespace velmora::dsp
{
void GainComputer::prepare (double sampleRate, int longestLookahead, int lookaheadSamples)
{
    // A non-positive rate falls back to 44100 so the exp-based coefficients stay finite.
    fs = sampleRate > 0.0 ? sampleRate : 44100.0;

    // The detectors are sized before setLookahead because setWindow clamps the window against the
    // capacity that prepare chose.
    slidingMaxL.prepare (longestLookahead);
    slidingMaxR.prepare (longestLookahead);
    setLookahead (lookaheadSamples);

    // This is the one-pole coefficient 1 - exp(-1/(T*fs)). For example, at 48 kHz, 25 ms spans
    // 1200 samples, giving about 0.000833.
    rmsCoeff = (float) (1.0 - std::exp (-1.0 / (0.025 * fs)));           // 25 ms mean square
    msGuardRecovery = (float) (1.0 - std::exp (-1.0 / (0.08 * fs)));     // 80 ms recovery
    autoReleaseCoeff = (float) (1.0 - std::exp (-1.0 / (0.5 * fs)));     // 0.5 s programme average

    autoReleaseAverage = 0.0f;
    msGuard = 1.0f;
    flush();
}

void GainComputer::flush() noexcept
{
    envelopeL = 1.0f;
    envelopeR = 1.0f;
    slidingMaxL.reset();
    slidingMaxR.reset();
    rmsStateL = 0.0f;
    rmsStateR = 0.0f;
}

void GainComputer::setLookahead (int lookaheadSamples) noexcept
{
    // Peak stores each gain lookahead samples back, so a window of lookahead + 1 covers every
    // sample from that slot to the current one. A lookahead of 0 gives a window of 1.
    slidingMaxL.setWindow (lookaheadSamples + 1);
    slidingMaxR.setWindow (lookaheadSamples + 1);
}

void GainComputer::detectionChanged (int previousDetection, int newDetection, const LookaheadRings& rings,
                                     int ringWritePos, int lookaheadSamples) noexcept
{
    rmsStateL = 0.0f;
    rmsStateR = 0.0f;

    // Only 0 means Peak. A change between two nonzero values still clears the RMS states above and
    // then returns here.
    const bool wasPeak = previousDetection == 0;
    const bool isPeak = newDetection == 0;
    if (wasPeak == isPeak)
        return;

    slidingMaxL.reset();
    slidingMaxR.reset();

    const std::int64_t length = std::max (1, rings.ringLength);
    // Clamping to length - 1 keeps slot() from reaching the write position itself.
    const int la = std::clamp (lookaheadSamples, 0, (int) length - 1);
    auto slot = [length, ringWritePos] (int back)
    { return (std::size_t) ((((std::int64_t) ringWritePos - back) % length + length) % length); };

    if (wasPeak)
    {
        // Slots the last Peak block left for gains still to come; RMS stores at the
        // write position, so without this the next reads would find stale gains.
        for (int back = 1; back <= la; ++back)
        {
            rings.gainL[slot (back)] = envelopeL;
            rings.gainR[slot (back)] = envelopeR;
        }
    }
    else
    {
        // Peak rewrites the gains of the last `la` samples; let its detectors see them.
        for (int back = la; back >= 1; --back)
        {
            // back counts down, so samples are pushed oldest first, in time order, as push
            // expects.
            slidingMaxL.push (std::abs (rings.lookaheadL[slot (back)]));
            slidingMaxR.push (std::abs (rings.lookaheadR[slot (back)]));
        }
    }
}

GainComputer::BlockCoefficients GainComputer::beginBlock (const GainComputerSettings& s, int lookaheadSamples) const noexcept
{
    BlockCoefficients k;
    k.link = s.stereoLink < 0.0f ? 0.0f : std::min (1.0f, s.stereoLink);
    // timeCoefficient returns 1 for zero or negative times, so the envelope jumps straight to its
    // target.
    k.attack = timeCoefficient ((double) s.attackMs, fs);
    k.fixedRelease = timeCoefficient ((double) s.releaseMs, fs);
    // The 1e-6 floor keeps autoReleaseCoefficient from dividing by zero.
    k.ceilingForAutoRelease = std::max (1e-6f, s.ceilingLin);
    k.lookahead = std::max (0, lookaheadSamples);
    k.peak = s.detection == 0;
    k.msMode = s.msMode;
    k.autoRelease = s.autoRelease;
    k.releaseMs = s.releaseMs;
    return k;
}

float GainComputer::autoReleaseCoefficient (float aL, float aR, float ceilingForAutoRelease) noexcept
{
    // Levels above the ceiling count as 1 before averaging. For example, a programme sitting at
    // half the ceiling settles the average near 0.5, which gives 350 ms.
    const float r = std::max (aL, aR) / ceilingForAutoRelease;
    autoReleaseAverage = std::min (1.0f, r) * autoReleaseCoeff + autoReleaseAverage * (1.0f - autoReleaseCoeff);

    const float q = autoReleaseAverage < 0.0f ? 0.0f : std::min (1.0f, autoReleaseAverage);
    const float ms = 100.0f + 500.0f * q;  // 100 ms for quiet programme .. 600 ms when always at the ceiling
    currentReleaseMs = ms;
    return timeCoefficient ((double) ms, fs);
}

float GainComputer::applyGains (float* outL, float* outR, int n, float ceiling, bool msMode, const LookaheadRings& rings,
                                int ringWritePos, int lookaheadSamples) noexcept
{
    // Outside Mid/Side mode the guard is held at 1, so returning to Mid/Side starts without
    // attenuation.
    if (! msMode)
        msGuard = 1.0f;

    if (n <= 0)
        return 0.0f;

    const std::int64_t length = std::max (1, rings.ringLength);
    // p is the block's first output sample: for example, writePos 100, lookahead 64 and n 32 give
    // 4. In Peak mode the gain for that sample was stored in the same slot.
    int p = (int) ((((std::int64_t) ringWritePos - ((std::int64_t) lookaheadSamples + n)) % length + length) % length);

    // log10 is monotonic, so the block's lowest dB value is that of its lowest gain.
    float minGain = 1.0f;
    bool sawNaN = false;

    for (int i = 0; i < n; ++i)
    {
        const float gL = rings.gainL[p];
        const float gR = rings.gainR[p];
        float m = rings.lookaheadL[p] * gL;
        float s = rings.lookaheadR[p] * gR;

        if (msMode)
        {
            // |M| + |S| is the larger of |L| and |R| after decoding.
            const float sum = std::abs (m) + std::abs (s);
            if (sum > ceiling && sum > 1e-6f)
                msGuard = std::min (ceiling / sum, msGuard);
            m *= msGuard;
            s *= msGuard;
            msGuard = msGuard + (1.0f - msGuard) * msGuardRecovery;
        }

        outL[i] = m;
        outR[i] = s;

        // A NaN is found by self-inequality, because std::min would pass over a NaN or keep it
        // depending on the argument order.
        sawNaN |= (gL != gL) || (gR != gR);
        minGain = std::min (minGain, std::min (gL, gR));

        if (++p == (int) length)
            p = 0;
    }

    if (msMode)
    {
        for (int i = 0; i < n; ++i)
        {
            const float m = outL[i];
            const float s = outR[i];
            outL[i] = m + s;
            outR[i] = m - s;
        }
    }

    if (sawNaN)
        return -100.0f;

    // For example, a lowest gain of 0.5 reports -6.02 dB. The 1e-6 floor would give -120 dB, which
    // the max raises to -100.
    const float db = std::max (-100.0f, 20.0f * std::log10 (std::max (minGain, 1e-6f)));
    return std::min (0.0f, db);
}
} // namespace velmora::dsp
