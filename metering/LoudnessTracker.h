#pragma once
// Loudness of the processor's output: K-weighting, 100 ms sub-blocks, the
// 400 ms block powers and 3 s short-term powers in fixed lists, and the
// read-outs (integrated loudness, short-term loudness, loudness range, PSR).
//
// Threads:
//  - addBlock runs on the audio thread: no allocation, no lock, no waiting.
//  - reset may run on the audio thread (the meter reset) or on whichever thread
//    the host initialises the unit on; prepare runs there too, never at the
//    same time as addBlock. Both only clear the audio side and advance the reset
//    epoch: the read-outs notice the new epoch and drop their caches themselves,
//    so neither call touches message-thread state.
//  - The read-outs (integratedLufs, shortTermLufs, loudnessRangeLu, psrDb) run
//    on one reader thread, the message thread; they own the caches.
//
// Data crosses threads only through atomics: each list entry is written before
// its count is published (release) and read after the count (acquire). A reader
// loads the epoch before the count and re-checks it after reading the entries,
// so a reset landing in between never leaks old values into a new epoch.
#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace quillmar::dsp
{
class LoudnessTracker
{
public:
    /** Four hours of 100 ms steps. */
    static constexpr int defaultListCapacity = 144000;

    /** Value of the loudness and PSR read-outs when there is nothing to show. */
    static constexpr float noValue = -144.0f;

    /** Allocates both lists and the loudness range store up front (message thread),
        so that neither prepare nor the feed ever allocates. A smaller capacity is
        only useful for tests. */
    explicit LoudnessTracker (int listCapacity = defaultListCapacity);
    ~LoudnessTracker();

    LoudnessTracker (const LoudnessTracker&) = delete;
    LoudnessTracker& operator= (const LoudnessTracker&) = delete;

    /** Designs the K-weighting for the rate and resets. Not concurrent with addBlock.
        A rate that is not finite and positive leaves the tracker unprepared. */
    void prepare (double sampleRate) noexcept;

    /** Clears filters, sums, rings and counts and advances the reset epoch. */
    void reset() noexcept;

    /** Audio thread: K-weights and accumulates a block. With numChannels == 1 (or a
        null right pointer) the right channel counts as silence. Ignored for an
        empty block or before the first prepare. Non-finite samples count as 0. */
    void addBlock (const float* left, const float* right, int numChannels, int numSamples) noexcept;

    //==============================================================================
    // Read-outs: message thread only.

    /** Gated integrated loudness in LUFS over the block list, or noValue. */
    float integratedLufs();

    /** Latest short-term (3 s) loudness in LUFS, or noValue. Keeps following the
        programme after the short-term list is full. */
    float shortTermLufs() const noexcept;

    /** Loudness range in LU (10th to 95th percentile of the gated short-term
        values), or 0 without data. */
    float loudnessRangeLu();

    /** PSR in dB: max3sDb (largest true peak of the last 3 s, dBTP, noValue for
        none) minus the short-term loudness, or noValue. */
    float psrDb (float max3sDb) const noexcept;

    //==============================================================================
    // Queries: the counts and entries of the lists may be read on any thread
    // (an entry below its count is complete); the rest not while prepare runs.

    int listCapacity() const noexcept { return capacity; }
    int subBlockSamples() const noexcept { return subBlockLength; }
    int blockPowerCount() const noexcept { return blockCount.load (std::memory_order_acquire); }
    int shortTermPowerCount() const noexcept { return shortTermCount.load (std::memory_order_acquire); }
    float blockPower (int index) const noexcept { return blockPowers[(size_t) index].load (std::memory_order_relaxed); }
    float shortTermPower (int index) const noexcept { return shortTermPowers[(size_t) index].load (std::memory_order_relaxed); }

    /** Loudness of a mean-square power: 10 log10 (max (p, 1e-12)) - 0.691. */
    static double loudnessOfPower (double power) noexcept;

    /** Coefficients of one biquad of the K-weighting (for tests and tools). */
    struct Coefficients
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    };
    Coefficients shelfCoefficients() const noexcept { return shelf; }
    Coefficients highPassCoefficients() const noexcept { return highPass; }

    //==============================================================================
    /** Points inside a read-out where a test may land a reset or more audio, to
        check that interleavings with the audio thread cannot corrupt the caches. */
    enum class ReadOutStage
    {
        afterEpochLoad,
        afterCountLoad
    };
    using ReadOutProbe = void (*) (void* context, ReadOutStage stage);
    void setReadOutProbe (ReadOutProbe probe, void* context) noexcept;

private:
    struct SubBlock
    {
        double sumL = 0.0, sumR = 0.0;
        int count = 0;
    };

    struct FilterState
    {
        float z1 = 0.0f, z2 = 0.0f;
    };

    struct ChannelFilters
    {
        FilterState shelf, highPass;
    };

    void completeSubBlock() noexcept;
    void restartLoudnessRange (int epoch);
    float computeIntegrated (int n) const noexcept;
    float computeLoudnessRange() const noexcept;
    void probe (ReadOutStage stage) const noexcept
    {
        if (readOutProbe != nullptr)
            readOutProbe (readOutProbeContext, stage);
    }

    const int capacity;

    // Audio side (audio thread, or prepare/reset while the audio thread is idle).
    Coefficients shelf, highPass;
    std::array<ChannelFilters, 2> filters {};
    int subBlockLength = 0;
    double subSumL = 0.0, subSumR = 0.0;
    int subCount = 0;
    std::array<SubBlock, 4> blockRing {};
    int blockRingIndex = 0, blockRingFill = 0;
    std::array<SubBlock, 30> shortTermRing {};
    int shortTermRingIndex = 0, shortTermRingFill = 0;

    // Shared with the reader.
    std::unique_ptr<std::atomic<float>[]> blockPowers, shortTermPowers;
    std::atomic<int> blockCount { 0 }, shortTermCount { 0 };
    std::atomic<float> latestShortTermPower { -1.0f }; // < 0: none since the last reset
    std::atomic<int> resetEpoch { 0 };

    // Reader side (message thread).
    int integratedCacheEpoch = 0;
    int integratedCacheCount = -1;
    float integratedCacheLufs = noValue;
    int lraCacheCount = -1;
    float lraCacheLu = 0.0f;
    std::vector<double> lraSortedLoudness;
    double lraGatedPowerSum = 0.0;
    int lraConsumedCount = 0;
    int lraAccumEpoch = 0;
    bool lraAccumValid = false;

    ReadOutProbe readOutProbe = nullptr;
    void* readOutProbeContext = nullptr;
};
} // namespace quillmar::dsp
