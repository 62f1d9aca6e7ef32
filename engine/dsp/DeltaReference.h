#pragma once
// Delta monitoring (trimmed input minus processed signal, aligned to the sample)
// and the Gain Match target. JUCE-free: the processor owns the rings, the
// scratch buffer and the Gain Match glide and passes plain pointers in.

namespace velmora::dsp
{
/** Fractional-delay filter that delays the dry signal by the fractional part of
    an oversampler's latency: 64 Kaiser-windowed sinc taps with unity DC gain.
    Tap 0 reads the dry sample `offset` samples from the one that the integer
    part of the latency selects. A reference whose `used` is false is all zero
    and means "no filter needed". */
struct DeltaReference
{
    static constexpr int numTaps = 64;

    bool used = false;
    int offset = 0;              // -32 or -31
    float taps[numTaps] = {};
};

/** Designs the filter for a fractional delay frac (normally in -0.5..0.5): the
    filter's output at p is the band-limited dry signal at p - frac. frac = 0
    exactly (or a non-finite frac) gives an unused reference. Not for the audio
    thread (it is cheap, but prepare-to-play is where it belongs). */
DeltaReference designDeltaReference (double frac) noexcept;

/** latency - round (latency), rounding halves to even as the framework's
    roundToInt does: the fraction a latency leaves for designDeltaReference. */
double fractionalLatency (double latencyInSamples) noexcept;

/** One channel of a delay ring: `writePos` is where the next sample would go,
    i.e. just past the block written last. */
struct RingView
{
    const float* samples = nullptr;
    int length = 0;
    int writePos = 0;
};

/** Renders one channel of the Delta signal for a block of numSamples:
        out[i] = dry delayed by dryDelay (through the reference's filter when it
                 is used) - wet delayed by wetDelay.
    Both rings must already hold this block (their write positions just past
    it). With the filter, the dry ring must reach 32 samples further back and 31
    further ahead than dryDelay, and `history` must hold numSamples + 63 floats;
    it is scratch, rewritten in full (a null history falls back to the whole-
    sample path). Audio thread: no allocation. */
void renderDelta (const DeltaReference& ref, RingView dry, int dryDelay, RingView wet, int wetDelay,
                  float* history, float* out, int numSamples) noexcept;

/** What the Gain Match glide should do after a block, from the block's raw input
    RMS and its RMS after the character stage. */
struct GainMatchTarget
{
    float gain = 1.0f;
    bool immediate = false;   // true: set current and target at once; false: glide to gain
};

/** Output RMS above 1e-6: glide to input / output limited to 0.125..4 (about
    -18.06..+12.04 dB). Otherwise jump to unity: a silent block sets no gain. */
inline GainMatchTarget gainMatchTarget (float inputRms, float outputRms) noexcept
{
    if (outputRms > 1.0e-6f)
    {
        const float ratio = inputRms / outputRms;
        return { ratio < 0.125f ? 0.125f : (ratio < 4.0f ? ratio : 4.0f), false };
    }
    return { 1.0f, true };
}
} // namespace velmora::dsp
