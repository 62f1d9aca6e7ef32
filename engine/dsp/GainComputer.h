#pragma once
// Lookahead gain computer: level detection (Peak or RMS), linked channel gains,
// attack and fixed or programme-dependent release, storage of the signal and its
// gains in the processor's two delay rings, and the gain application with the
// Mid/Side guard and the block's lowest gain.
//
// The processor owns the rings (two channels of `ringLength` samples each, one
// shared write position); this class owns the detector state and works on plain
// channel pointers, so it needs no JUCE.
#include "engine/dsp/SlidingMax.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace velmora::dsp
{
/** The block's settings the gain computer reads (converted parameter values). */
struct GainComputerSettings
{
    float ceilingLin = 1.0f;  // the block's ceiling parameter (the glide's target)
    bool msMode = false;      // channel 0 holds Mid and channel 1 Side
    float attackMs = 1.0f;
    float releaseMs = 120.0f;
    bool autoRelease = true;
    float stereoLink = 1.0f;  // 0..1
    int detection = 0;        // 0 Peak, anything else RMS
};

/** The processor's lookahead and gain rings: channel pointers and their common length. */
struct LookaheadRings
{
    float* lookaheadL = nullptr;
    float* lookaheadR = nullptr;
    float* gainL = nullptr;
    float* gainR = nullptr;
    int ringLength = 1;
};

class GainComputer
{
public:
    /** Message thread, while processing is stopped: sizes the peak detectors for the
        longest lookahead, sets both windows to lookaheadSamples + 1, computes the rate
        dependent coefficients, resets the auto release average and the Mid/Side guard
        and flushes. The only function that allocates. */
    void prepare (double sampleRate, int longestLookahead, int lookaheadSamples);

    /** What a flush of the processing state clears here: envelopes back to 1, both
        peak detectors emptied, RMS states 0. The auto release average and the
        Mid/Side guard carry on. The processor clears its rings itself. */
    void flush() noexcept;

    /** A new lookahead: both detector windows become lookaheadSamples + 1. */
    void setLookahead (int lookaheadSamples) noexcept;

    /** A change of the detection setting, before the block's gains are computed.
        The RMS states restart from 0. When the change crosses between Peak and RMS
        the gain ring is also made consistent: Peak stores each gain `lookahead`
        samples behind the write position and RMS at it, so
        - Peak to RMS: the `lookahead` slots just behind the write position, which
          neither mode would write before they are read, take the current envelopes;
        - RMS to Peak: the detectors, idle while RMS ran, are emptied and refilled
          with the last `lookahead` samples of the lookahead ring, so the first Peak
          windows are complete and hold no peaks from before the RMS stretch. */
    void detectionChanged (int previousDetection, int newDetection, const LookaheadRings& rings,
                           int ringWritePos, int lookaheadSamples) noexcept;

    /** Step 6 of a block: detection, gains, envelopes and storage into the rings for
        n samples of the block (channel 0 and 1; Mid and Side in Mid/Side mode).
        nextCeiling() is called once per sample and returns the ceiling glide's next
        value. Advances ringWritePos by n (modulo the ring length). Returns the last
        ceiling of the block, or settings.ceilingLin when n is 0. */
    template <typename NextCeiling>
    float computeGains (const float* inL, const float* inR, int n, const GainComputerSettings& settings,
                        const LookaheadRings& rings, int& ringWritePos, int lookaheadSamples,
                        NextCeiling&& nextCeiling) noexcept;

    /** Step 7 of a block: writes into outL/outR the samples delayed by the lookahead
        times their stored gains, runs the Mid/Side guard and decodes to Left/Right in
        Mid/Side mode. ringWritePos is the position step 6 left; ceiling is the
        block-end ceiling. Returns the block's lowest limiter gain in dB (0 without
        gain reduction, never below -100). */
    float applyGains (float* outL, float* outR, int n, float ceiling, bool msMode, const LookaheadRings& rings,
                      int ringWritePos, int lookaheadSamples) noexcept;

    /** The release time in ms used for the last processed sample (120 until the
        first sample), for the processor to publish. */
    float getCurrentReleaseMs() const noexcept { return currentReleaseMs; }

    double getSampleRate() const noexcept { return fs; }

    // Detector and envelope state (audio thread only).
    float envelopeL = 1.0f;
    float envelopeR = 1.0f;
    SlidingMax slidingMaxL;
    SlidingMax slidingMaxR;
    float rmsStateL = 0.0f;
    float rmsStateR = 0.0f;
    float rmsCoeff = 0.0f;
    float autoReleaseAverage = 0.0f;
    float msGuard = 1.0f;
    float msGuardRecovery = 0.0f;

private:
    struct BlockCoefficients
    {
        float link = 1.0f;
        float attack = 1.0f;
        float fixedRelease = 1.0f;
        float ceilingForAutoRelease = 1.0f;
        int lookahead = 1;
        bool peak = true;
        bool msMode = false;
        bool autoRelease = false;
        float releaseMs = 120.0f;
    };

    BlockCoefficients beginBlock (const GainComputerSettings&, int lookaheadSamples) const noexcept;
    float autoReleaseCoefficient (float aL, float aR, float ceilingForAutoRelease) noexcept;

    static float timeCoefficient (double ms, double sampleRate) noexcept
    {
        return ms <= 0.0 ? 1.0f : (float) (1.0 - std::exp (-1.0 / (ms * sampleRate / 1000.0)));
    }

    double fs = 44100.0;
    float autoReleaseCoeff = 0.0f;
    float currentReleaseMs = 120.0f;
};

//==============================================================================
template <typename NextCeiling>
float GainComputer::computeGains (const float* inL, const float* inR, int n, const GainComputerSettings& settings,
                                  const LookaheadRings& rings, int& ringWritePos, int lookaheadSamples,
                                  NextCeiling&& nextCeiling) noexcept
{
    if (n <= 0 || slidingMaxL.values.empty() || slidingMaxR.values.empty())   // nothing to do, or not prepared
        return settings.ceilingLin;

    const BlockCoefficients k = beginBlock (settings, lookaheadSamples);
    const int length = std::max (1, rings.ringLength);

    int writePos = ((ringWritePos % length) + length) % length;
    // Peak stores each gain with the sample `lookahead` positions back, which has now
    // seen the whole window; RMS stores it with the current sample.
    int gainPos = writePos;
    if (k.peak)
        gainPos = (int) ((((std::int64_t) writePos - k.lookahead) % length + length) % length);

    float c = settings.ceilingLin;

    for (int i = 0; i < n; ++i)
    {
        c = nextCeiling();
        const float xL = inL[i];
        const float xR = inR[i];

        float levelL, levelR;
        if (k.peak)
        {
            levelL = slidingMaxL.push (std::abs (xL));
            levelR = slidingMaxR.push (std::abs (xR));
        }
        else
        {
            // Capped at FLT_MAX: a square that overflows would otherwise leave the
            // state infinite and the next update would make it NaN for good.
            rmsStateL = std::min (rmsStateL + rmsCoeff * (xL * xL - rmsStateL), FLT_MAX);
            rmsStateR = std::min (rmsStateR + rmsCoeff * (xR * xR - rmsStateR), FLT_MAX);
            levelL = std::sqrt (std::max (rmsStateL, 0.0f));
            levelR = std::sqrt (std::max (rmsStateR, 0.0f));
        }

        const float gL = (levelL > c && levelL > 1e-6f) ? c / levelL : 1.0f;
        const float gR = (levelR > c && levelR > 1e-6f) ? c / levelR : 1.0f;

        float gLink;
        if (k.msMode)
        {
            gLink = std::min (gR, gL);
        }
        else
        {
            const float m = std::max (levelR, levelL);
            gLink = (m > c && m > 1e-6f) ? c / m : 1.0f;
        }

        const float tL = gL + (gLink - gL) * k.link;
        const float tR = gR + (gLink - gR) * k.link;

        float rel;
        if (k.autoRelease)
        {
            const float aL = k.peak ? std::abs (xL) : levelL;
            const float aR = k.peak ? std::abs (xR) : levelR;
            rel = autoReleaseCoefficient (aL, aR, k.ceilingForAutoRelease);
        }
        else
        {
            currentReleaseMs = k.releaseMs;
            rel = k.fixedRelease;
        }

        const float coeffL = tL < envelopeL ? k.attack : rel;
        const float coeffR = tR < envelopeR ? k.attack : rel;
        envelopeL = (1.0f - coeffL) * envelopeL + coeffL * tL;
        envelopeR = (1.0f - coeffR) * envelopeR + coeffR * tR;

        rings.gainL[gainPos] = envelopeL;
        rings.gainR[gainPos] = envelopeR;
        rings.lookaheadL[writePos] = xL;
        rings.lookaheadR[writePos] = xR;

        if (++writePos == length)
            writePos = 0;
        if (++gainPos == length)
            gainPos = 0;
    }

    ringWritePos = writePos;
    return c;
}
} // namespace velmora::dsp
