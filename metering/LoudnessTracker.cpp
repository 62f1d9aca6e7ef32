#include "metering/LoudnessTracker.h"

#include <algorithm>
#include <cmath>

namespace quillmar::dsp
{
namespace
{
constexpr double absoluteGateLufs = -70.0;
constexpr int sortedInsertLimit = 64;   // more new values than this: append and sort once
constexpr int maxReadAttempts = 4;      // a read-out overtaken by resets this often gives up

inline float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

inline bool isFinite (const float* v, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        if (! std::isfinite (v[i]))
            return false;
    return true;
}

/** Decides L(p) >= gate without a logarithm for all but the powers that lie
    within a hair of the threshold, where it falls back to the exact test, so the
    outcome is the same as computing L(p) for every entry. */
struct GateTest
{
    explicit GateTest (double gateLufs) noexcept : gate (gateLufs)
    {
        const double threshold = std::pow (10.0, (gateLufs + 0.691) / 10.0);
        low = threshold * (1.0 - 1.0e-9);
        high = threshold * (1.0 + 1.0e-9);
    }

    bool passes (double p) const noexcept
    {
        if (p > high)
            return true;
        if (p < low)
            return false;
        return LoudnessTracker::loudnessOfPower (p) >= gate;
    }

    double gate, low, high;
};

/** One channel through the shelf and the high-pass (transposed direct form II),
    adding each squared output to the running sum in sample order, so the sums
    do not depend on how the audio is cut into blocks. */
struct Biquad
{
    float b0, b1, b2, a1, a2, z1, z2;

    inline float run (float x) noexcept
    {
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};
} // namespace

LoudnessTracker::LoudnessTracker (int listCapacity)
    : capacity (std::max (listCapacity, 1)),
      blockPowers (std::make_unique<std::atomic<float>[]> ((size_t) capacity)),
      shortTermPowers (std::make_unique<std::atomic<float>[]> ((size_t) capacity))
{
    lraSortedLoudness.reserve ((size_t) capacity);
}

LoudnessTracker::~LoudnessTracker() = default;

double LoudnessTracker::loudnessOfPower (double power) noexcept
{
    return 10.0 * std::log10 (std::max (power, 1.0e-12)) - 0.691;
}

void LoudnessTracker::prepare (double sampleRate) noexcept
{
    if (! (std::isfinite (sampleRate) && sampleRate > 0.0))
    {
        subBlockLength = 0;
        reset();
        return;
    }

    const double fs = sampleRate;

    {
        const double K = std::tan (5284.078578647624 / fs);
        const double Q = 0.7071752369554193;
        const double Vh = 1.5848647011302448;
        const double Vb = 1.2587209302323195;
        const double a0 = 1.0 + K / Q + K * K;
        shelf.b0 = (float) ((Vh + Vb * K / Q + K * K) / a0);
        shelf.b1 = (float) (2.0 * (K * K - Vh) / a0);
        shelf.b2 = (float) ((Vh - Vb * K / Q + K * K) / a0);
        shelf.a1 = (float) (2.0 * (K * K - 1.0) / a0);
        shelf.a2 = (float) ((1.0 - K / Q + K * K) / a0);
    }
    {
        // The numerator is scaled by 1/a0 as well: the pass band reads a few
        // hundredths of a dB below the textbook filter, on purpose.
        const double K = std::tan (119.8061151453059 / fs);
        const double Q = 0.5003270373238773;
        const double a0 = 1.0 + K / Q + K * K;
        highPass.b0 = (float) (1.0 / a0);
        highPass.b1 = (float) (-2.0 / a0);
        highPass.b2 = (float) (1.0 / a0);
        highPass.a1 = (float) (2.0 * (K * K - 1.0) / a0);
        highPass.a2 = (float) ((1.0 - K / Q + K * K) / a0);
    }

    subBlockLength = std::max (1, (int) std::llround (0.1 * fs));
    reset();
}

void LoudnessTracker::reset() noexcept
{
    filters = {};
    subSumL = subSumR = 0.0;
    subCount = 0;
    blockRing = {};
    blockRingIndex = blockRingFill = 0;
    shortTermRing = {};
    shortTermRingIndex = shortTermRingFill = 0;

    // Counts first, then the epoch: a reader that sees the new epoch also sees
    // the cleared counts. The fence keeps the epoch ahead of every entry written
    // afterwards, so a reader that meets such an entry finds the epoch changed.
    blockCount.store (0, std::memory_order_relaxed);
    shortTermCount.store (0, std::memory_order_relaxed);
    latestShortTermPower.store (-1.0f, std::memory_order_relaxed);
    resetEpoch.fetch_add (1, std::memory_order_release);
    std::atomic_thread_fence (std::memory_order_release);
}

void LoudnessTracker::addBlock (const float* left, const float* right, int numChannels, int numSamples) noexcept
{
    if (numSamples <= 0 || subBlockLength <= 0 || numChannels <= 0 || left == nullptr)
        return;

    const bool stereo = numChannels >= 2 && right != nullptr;

    // One bad block must not disable the filters for good.
    for (auto& f : filters)
    {
        const float states[] = { f.shelf.z1, f.shelf.z2, f.highPass.z1, f.highPass.z2 };
        if (! isFinite (states, 4))
            f = {};
    }

    Biquad shelfL { shelf.b0, shelf.b1, shelf.b2, shelf.a1, shelf.a2, filters[0].shelf.z1, filters[0].shelf.z2 };
    Biquad highL { highPass.b0, highPass.b1, highPass.b2, highPass.a1, highPass.a2, filters[0].highPass.z1, filters[0].highPass.z2 };
    Biquad shelfR { shelf.b0, shelf.b1, shelf.b2, shelf.a1, shelf.a2, filters[1].shelf.z1, filters[1].shelf.z2 };
    Biquad highR { highPass.b0, highPass.b1, highPass.b2, highPass.a1, highPass.a2, filters[1].highPass.z1, filters[1].highPass.z2 };

    int done = 0;
    while (done < numSamples)
    {
        const int chunk = std::min (numSamples - done, subBlockLength - subCount);
        const float* l = left + done;
        double sumL = subSumL;

        if (stereo)
        {
            // Both channels in one loop: their recursions overlap in the pipeline.
            const float* r = right + done;
            double sumR = subSumR;
            for (int i = 0; i < chunk; ++i)
            {
                const double yl = (double) highL.run (shelfL.run (finiteOrZero (l[i])));
                const double yr = (double) highR.run (shelfR.run (finiteOrZero (r[i])));
                sumL += yl * yl;
                sumR += yr * yr;
            }
            subSumR = sumR;
        }
        else
        {
            for (int i = 0; i < chunk; ++i)
            {
                const double yl = (double) highL.run (shelfL.run (finiteOrZero (l[i])));
                sumL += yl * yl;
            }
        }

        subSumL = sumL;
        subCount += chunk;
        done += chunk;

        if (subCount >= subBlockLength)
            completeSubBlock();
    }

    filters[0].shelf = { shelfL.z1, shelfL.z2 };
    filters[0].highPass = { highL.z1, highL.z2 };
    filters[1].shelf = { shelfR.z1, shelfR.z2 };
    filters[1].highPass = { highR.z1, highR.z2 };
}

void LoudnessTracker::completeSubBlock() noexcept
{
    // An overflowing filter (inputs near the float limit) must not leave an
    // infinite power in the lists.
    const SubBlock finished { std::isfinite (subSumL) ? subSumL : 0.0,
                              std::isfinite (subSumR) ? subSumR : 0.0,
                              subCount };

    blockRing[(size_t) blockRingIndex] = finished;
    shortTermRing[(size_t) shortTermRingIndex] = finished;
    shortTermRingIndex = (shortTermRingIndex + 1) % (int) shortTermRing.size();
    const bool shortTermWasFilling = shortTermRingFill >= (int) shortTermRing.size() - 1;
    shortTermRingFill = std::min (shortTermRingFill + 1, (int) shortTermRing.size());

    if (shortTermWasFilling)
    {
        double sumL = 0.0, sumR = 0.0;
        long long n = 0;
        for (const auto& s : shortTermRing)
        {
            sumL += s.sumL;
            sumR += s.sumR;
            n += s.count;
        }

        if (n > 0)
        {
            const float power = (float) (sumL / (double) n + sumR / (double) n);
            // The latest value stays readable after the list is full.
            latestShortTermPower.store (power, std::memory_order_relaxed);

            const int count = shortTermCount.load (std::memory_order_relaxed);
            if (count < capacity)
            {
                shortTermPowers[(size_t) count].store (power, std::memory_order_relaxed);
                shortTermCount.store (count + 1, std::memory_order_release);
            }
        }
    }

    const bool blockWasFilling = blockRingFill >= (int) blockRing.size() - 1;
    blockRingIndex = (blockRingIndex + 1) % (int) blockRing.size();
    blockRingFill = std::min (blockRingFill + 1, (int) blockRing.size());

    subSumL = subSumR = 0.0;
    subCount = 0;

    const int count = blockCount.load (std::memory_order_relaxed);
    if (count < capacity && blockWasFilling)
    {
        double sumL = 0.0, sumR = 0.0;
        long long n = 0;
        for (const auto& s : blockRing)
        {
            sumL += s.sumL;
            sumR += s.sumR;
            n += s.count;
        }

        if (n > 0)
        {
            blockPowers[(size_t) count].store ((float) (sumL / (double) n + sumR / (double) n), std::memory_order_relaxed);
            blockCount.store (count + 1, std::memory_order_release);
        }
    }
}

//==============================================================================
void LoudnessTracker::setReadOutProbe (ReadOutProbe newProbe, void* context) noexcept
{
    readOutProbe = newProbe;
    readOutProbeContext = context;
}

float LoudnessTracker::computeIntegrated (int n) const noexcept
{
    // Mean power of the block powers that pass a gate; negative when none does.
    const auto gatedMean = [this, n] (const GateTest& gate)
    {
        double sum = 0.0;
        long long count = 0;
        for (int k = 0; k < n; ++k)
        {
            const double p = (double) blockPowers[(size_t) k].load (std::memory_order_relaxed);
            if (gate.passes (p))
            {
                sum += p;
                ++count;
            }
        }
        return count == 0 ? -1.0 : sum / (double) count;
    };

    const double absoluteMean = gatedMean (GateTest (absoluteGateLufs));
    if (absoluteMean < 0.0)
        return noValue;

    const double relative = loudnessOfPower (absoluteMean) - 10.0;
    const double gatedMeanPower = gatedMean (GateTest (std::max (relative, absoluteGateLufs)));
    if (gatedMeanPower < 0.0)
        return noValue;

    return (float) loudnessOfPower (gatedMeanPower);
}

float LoudnessTracker::integratedLufs()
{
    for (int attempt = 0; attempt < maxReadAttempts; ++attempt)
    {
        // Epoch before count: a count taken under a newer epoch than the one
        // recorded would let old entries pass for new ones.
        const int epoch = resetEpoch.load (std::memory_order_acquire);
        probe (ReadOutStage::afterEpochLoad);
        const int n = std::min (blockCount.load (std::memory_order_acquire), capacity);
        probe (ReadOutStage::afterCountLoad);

        if (n <= 0)
            return noValue;

        if (integratedCacheCount == n && integratedCacheEpoch == epoch)
            return integratedCacheLufs;

        const float result = computeIntegrated (n);

        std::atomic_thread_fence (std::memory_order_acquire);
        if (resetEpoch.load (std::memory_order_relaxed) != epoch)
            continue; // a reset landed while reading: the entries may mix epochs

        integratedCacheEpoch = epoch;
        integratedCacheCount = n;
        integratedCacheLufs = result;
        return result;
    }

    return noValue;
}

float LoudnessTracker::shortTermLufs() const noexcept
{
    const float p = latestShortTermPower.load (std::memory_order_relaxed);
    if (! (p >= 0.0f))
        return noValue;
    return (float) loudnessOfPower ((double) p);
}

float LoudnessTracker::psrDb (float max3sDb) const noexcept
{
    const float s = shortTermLufs();
    if (s <= noValue)
        return noValue;
    return max3sDb > noValue ? max3sDb - s : noValue;
}

void LoudnessTracker::restartLoudnessRange (int epoch)
{
    lraAccumEpoch = epoch;
    lraAccumValid = true;
    lraSortedLoudness.clear();
    lraGatedPowerSum = 0.0;
    lraConsumedCount = 0;
    lraCacheCount = -1;
    lraCacheLu = 0.0f;
}

float LoudnessTracker::computeLoudnessRange() const noexcept
{
    const auto& values = lraSortedLoudness;
    const size_t m = values.size();
    if (m == 0)
        return 0.0f;

    const double gate = loudnessOfPower (lraGatedPowerSum / (double) m) - 20.0;
    const auto first = std::lower_bound (values.begin(), values.end(), gate);
    const auto g = (size_t) (values.end() - first);
    if (g <= 1)
        return 0.0f;

    auto percentile = [&] (double q)
    {
        const double x = q * (double) (g - 1);
        const double lo = std::floor (x), hi = std::ceil (x);
        const double vLo = first[(std::ptrdiff_t) lo];
        if (lo == hi)
            return vLo;
        const double t = x - lo;
        return (1.0 - t) * vLo + t * first[(std::ptrdiff_t) hi];
    };

    return (float) (percentile (0.95) - percentile (0.1));
}

float LoudnessTracker::loudnessRangeLu()
{
    for (int attempt = 0; attempt < maxReadAttempts; ++attempt)
    {
        const int epoch = resetEpoch.load (std::memory_order_acquire);
        probe (ReadOutStage::afterEpochLoad);
        const int n = std::min (shortTermCount.load (std::memory_order_acquire), capacity);
        probe (ReadOutStage::afterCountLoad);

        if (n <= 0)
            return 0.0f;

        // A new epoch, an accumulation spoilt by a reset, or more values consumed
        // than the list now holds: start over from the first entry.
        if (! lraAccumValid || lraAccumEpoch != epoch || lraConsumedCount > n)
            restartLoudnessRange (epoch);

        const int fresh = n - lraConsumedCount;
        if (fresh > 0)
        {
            auto& values = lraSortedLoudness;
            const auto oldSize = (std::ptrdiff_t) values.size();
            for (int k = lraConsumedCount; k < n; ++k)
            {
                const double p = (double) shortTermPowers[(size_t) k].load (std::memory_order_relaxed);
                const double v = loudnessOfPower (p);
                if (v < absoluteGateLufs)
                    continue;

                lraGatedPowerSum += p;
                if (fresh <= sortedInsertLimit)
                    values.insert (std::upper_bound (values.begin(), values.end(), v), v);
                else
                    values.push_back (v);
            }

            if (fresh > sortedInsertLimit)
            {
                const auto mid = values.begin() + oldSize;
                std::sort (mid, values.end());
                std::inplace_merge (values.begin(), mid, values.end());
            }

            std::atomic_thread_fence (std::memory_order_acquire);
            if (resetEpoch.load (std::memory_order_relaxed) != epoch)
            {
                lraAccumValid = false; // may hold entries of the next epoch
                continue;
            }

            lraConsumedCount = n;
        }

        if (lraCacheCount == n)
            return lraCacheLu;

        lraCacheLu = computeLoudnessRange();
        lraCacheCount = n;
        return lraCacheLu;
    }

    return 0.0f;
}
} // namespace quillmar::dsp
