#pragma once
// Final true-peak stage: a lookahead limiter that holds the signal, including the
// peaks a reconstruction filter would produce between samples, under a threshold.
// It interpolates points a sixteenth of a sample apart with a Kaiser-windowed sinc
// (seven of them per interval, and the ones beside the extremes where the peak
// could set the gain), allows for what the samples before a peak add while the
// gain is still falling towards it, takes the linked raw gain threshold / peak,
// holds its minimum, smooths it with two 16-sample moving averages and an
// exponential release, and delays the signal by exactly kDelay samples so the
// smoothed gain is in place before the peak.
//
// Also here: the JUCE-free parts of the block step that routes the signal through
// the stage (True Peak on, off, or the Delta monitor). The processor supplies the
// band-limiting 8x up-and-down pass around each chunk.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace TruePeakLookahead
{
class Stage
{
public:
    static constexpr int kDelay = 78;     // samples from input to output
    static constexpr int kTaps = 96;      // interpolation filter length
    static constexpr int kPhases = 16;    // rows of the table; row p is the point p/16
    static constexpr int kAverage = 16;   // length of each moving average
    static constexpr int kLead = 30;      // from the sample that completes an analysis to the output of the one analysed

    Stage() = default;
    ~Stage() = default;

    /** Message thread, while processing is stopped: builds the interpolation table,
        sizes every ring for chunks of up to maxBlock samples and sets every counter
        and average to its initial value. The only reset of the stage, and the only
        function that allocates. */
    void prepare (double sampleRate, int maxBlock);

    /** Audio thread: processes one stereo chunk in place. Each output sample is the
        input sample from kDelay samples earlier in the stream times a gain that keeps
        it (and the reconstructed peak after it) under the threshold. Non-finite
        input enters as 0; a threshold of 0 or less limits nothing. Chunks longer
        than maxBlock are split; an unprepared stage leaves the buffers alone. */
    void process (float* left, float* right, int numSamples, float threshold) noexcept;

    /** The same while the threshold moves, with two thresholds for each sample i of
        the chunk. The analysis that sample i completes sets the gain of the sample
        that leaves the stage kLead samples after it arrives (and of the peaks after
        that one) against analysisThresholds[i]. The output sample i leaves under
        outputThresholds[i] as well: a sample analysed against a higher threshold,
        before that one came down, is brought under it by a guard gain that follows
        the ratio of the two sample by sample and recovers over about kLead samples.
        The guard only lowers and is exactly 1 while no output threshold is under
        the one its sample was analysed against, so outputThresholds should move
        as smoothly as a glide. */
    void process (float* left, float* right, int numSamples, const float* analysisThresholds,
                  const float* outputThresholds) noexcept;

    bool isPrepared() const noexcept { return ringSize > 0; }
    int getMaxBlock() const noexcept { return maxBlockSize; }
    std::int64_t getHoldLength() const noexcept { return holdLength; }
    double getReleaseCoeff() const noexcept { return releaseCoeff; }
    const double* getPhaseTable() const noexcept { return phaseTable.data(); }

    /** For tests: the smoothed gain applied to (and the raw gain computed for) the
        sample with the given stream counter. Valid for counters of the last
        ring-length samples around the current positions. */
    float outputGainAt (std::int64_t counter) const noexcept { return outputGain[slot (counter)]; }
    double rawGainAt (std::int64_t counter) const noexcept { return rawGain[slot (counter)]; }
    std::int64_t getWritePos() const noexcept { return writePos; }
    std::int64_t getReadPos() const noexcept { return readPos; }

private:
    void processChunk (float* left, float* right, int n, const float* analysisThresholds,
                       const float* outputThresholds, int stride) noexcept;
    void writePass (const float* left, const float* right, int n) noexcept;
    void analysePass (const float* thresholds, int stride, int n) noexcept;
    void smoothPass() noexcept;
    void outputPass (float* left, float* right, int n, const float* thresholds, int stride) noexcept;

    std::size_t slot (std::int64_t counter) const noexcept
    {
        return (std::size_t) (((counter % ringSize) + ringSize) % ringSize);
    }

    std::vector<double> phaseTable;          // kPhases x kTaps, row-major
    std::vector<double> rampTable;           // the rows' taps before the interval, weighted by the gain's approach
    std::int64_t holdLength = 1;
    double releaseCoeff = 1.0;

    std::int64_t ringSize = 0;
    int maxBlockSize = 0;
    std::vector<float> delayL, delayR;
    std::vector<float> outputGain;
    std::vector<double> rawGain;
    std::vector<float> rawThreshold;         // the threshold each raw gain was computed against

    std::int64_t writePos = 0;
    std::int64_t analysePos = -49;
    std::int64_t smoothPos = -79;
    std::int64_t readPos = -kDelay;

    std::vector<std::int64_t> minIndex;
    std::vector<double> minValue;
    std::int64_t minMask = 0;
    std::int64_t minHead = 0;
    std::int64_t minTail = 0;

    std::array<double, kAverage> avgA {}, avgB {};
    int avgAIndex = 0;
    int avgBIndex = 0;
    double avgASum = 16.0;
    double avgBSum = 16.0;
    double gainState = 1.0;
    double guardGain = 1.0;                  // brings samples analysed against a higher threshold under the output's
};

/** Fixed relation between the ceiling and the stage's threshold: 0.16 dB below. */
inline float thresholdForCeiling (float ceiling) noexcept { return ceiling * 0.9817479f; }

/** The buffers of the processor that the routing step reads and writes. Every ring
    has `ringLength` samples per channel; the shadow buffer has `maxBlock`. */
struct RoutingBuffers
{
    float* blockL = nullptr;            // the block, processed in place
    float* blockR = nullptr;
    const float* wetL = nullptr;        // the wet ring (Delta's wet signal)
    const float* wetR = nullptr;
    int wetWritePos = 0;                // after this block's samples were written
    float* offDelayL = nullptr;         // delay of the True-Peak-off path
    float* offDelayR = nullptr;
    int ringLength = 1;
    float* shadowL = nullptr;           // where the stage runs when its output is not used
    float* shadowR = nullptr;
    float* analysisThresholds = nullptr;   // room for maxBlock thresholds each
    float* outputThresholds = nullptr;
    int maxBlock = 0;
};

/** The ceilings of a block's samples, as the final step uses them. */
struct BlockCeilings
{
    const float* glide = nullptr;   // the ceiling in force at each sample: the ceiling glide's value
    const float* held = nullptr;    // what the step holds each sample to: the glide's target while it falls, else the glide
};

/** The final block step. With True Peak on the block is replaced by the stage's
    output; with it off, by the step's input delayed as much (oversampler latency +
    kDelay) and clipped to +-ceiling, while the stage runs on a copy; in the Delta
    mode (bypassMode 3) the block is left as it is and the stage runs on a copy of
    the wet signal. The stage analyses each sample against the threshold for the
    held ceiling and leaves each output sample under the one for the glide's; with
    True Peak off output sample i is clipped to held[i]. upDown (float* l, float* r,
    int n) runs the band-limiting oversampler up and straight back down over a
    chunk, in place. The stage advances by numSamples in every case. */
template <typename UpDown>
void processFinalStage (Stage& stage, const RoutingBuffers& buffers, int& offDelayWrite, int numSamples,
                        int bypassMode, bool truePeakOn, const BlockCeilings& ceilings, int oversamplerLatency,
                        UpDown&& upDown) noexcept;

namespace detail
{
void copyFromRing (const float* ring, int ringLength, int start, float* dest, int n) noexcept;
void writeToRing (float* ring, int ringLength, int start, const float* src, int n) noexcept;
void readRingClipped (const float* ring, int ringLength, int start, float* dest, int n, const float* limits) noexcept;
inline int wrap (std::int64_t p, int length) noexcept
{
    return (int) (((p % length) + length) % length);
}

/** For tests only, never while audio runs: true keeps the stage's interpolation on
    its two-lane path, false (the default) lets it use the four-lane one where the
    processor has AVX. Both give identical results. */
void useNarrowInterpolation (bool narrow) noexcept;
bool wideInterpolationAvailable() noexcept;
bool narrowInterpolation() noexcept;
} // namespace detail

template <typename UpDown>
void processFinalStage (Stage& stage, const RoutingBuffers& b, int& offDelayWrite, int numSamples, int bypassMode,
                        bool truePeakOn, const BlockCeilings& ceilings, int oversamplerLatency, UpDown&& upDown) noexcept
{
    if (b.maxBlock <= 0 || numSamples <= 0 || b.ringLength <= 0)
        return;

    const int n = numSamples;
    const int length = b.ringLength;
    const bool delta = bypassMode == 3;
    const int wetStart = detail::wrap ((std::int64_t) b.wetWritePos - n, length);

    // The step's input, delayed for the True-Peak-off path.
    const int offStart = detail::wrap (offDelayWrite, length);
    if (delta)
    {
        for (int i = 0; i < n; ++i)
        {
            const int w = detail::wrap ((std::int64_t) wetStart + i, length);
            b.offDelayL[detail::wrap ((std::int64_t) offStart + i, length)] = b.wetL[w];
            b.offDelayR[detail::wrap ((std::int64_t) offStart + i, length)] = b.wetR[w];
        }
    }
    else
    {
        detail::writeToRing (b.offDelayL, length, offStart, b.blockL, n);
        detail::writeToRing (b.offDelayR, length, offStart, b.blockR, n);
    }
    offDelayWrite = detail::wrap ((std::int64_t) offStart + n, length);

    // The stage runs chunk by chunk; when its output is not used it runs on a copy
    // made chunk by chunk, so the shadow buffer never needs more than maxBlock.
    for (int offset = 0; offset < n; offset += b.maxBlock)
    {
        const int chunk = std::min (n - offset, b.maxBlock);
        float* l;
        float* r;
        if (delta)
        {
            detail::copyFromRing (b.wetL, length, detail::wrap ((std::int64_t) wetStart + offset, length), b.shadowL, chunk);
            detail::copyFromRing (b.wetR, length, detail::wrap ((std::int64_t) wetStart + offset, length), b.shadowR, chunk);
            l = b.shadowL;
            r = b.shadowR;
        }
        else if (truePeakOn)
        {
            l = b.blockL + offset;
            r = b.blockR + offset;
        }
        else
        {
            for (int i = 0; i < chunk; ++i)
            {
                b.shadowL[i] = b.blockL[offset + i];
                b.shadowR[i] = b.blockR[offset + i];
            }
            l = b.shadowL;
            r = b.shadowR;
        }

        for (int i = 0; i < chunk; ++i)
        {
            b.analysisThresholds[i] = thresholdForCeiling (ceilings.held[offset + i]);
            b.outputThresholds[i] = thresholdForCeiling (ceilings.glide[offset + i]);
        }

        upDown (l, r, chunk);
        stage.process (l, r, chunk, b.analysisThresholds, b.outputThresholds);
    }

    if (! delta && ! truePeakOn)
    {
        const int start = detail::wrap ((std::int64_t) offDelayWrite - ((std::int64_t) oversamplerLatency + n)
                                            - Stage::kDelay,
                                        length);
        detail::readRingClipped (b.offDelayL, length, start, b.blockL, n, ceilings.held);
        detail::readRingClipped (b.offDelayR, length, start, b.blockR, n, ceilings.held);
    }
}
} // namespace TruePeakLookahead
