#include "engine/dsp/TruePeakLookahead.h"

#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define VELMORA_TP_SSE2 1
#endif

namespace TruePeakLookahead
{
namespace
{
constexpr int kCentre = 47;            // tap k lies at offset k - 47 from the sample the point follows
constexpr double kHalfLength = 48.0;   // Kaiser window half-length
constexpr double kBeta = 9.0;

// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0 (double z) noexcept
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 2; k <= 158; k += 2)
    {
        const double q = z / (double) k;
        term *= q * q;
        sum += term;
        if (term < sum * 1e-18)
            break;
    }
    return sum;
}

/** Largest magnitude of the seven points between taps 47 and 48 of x (x[0..95]),
    interpolated with rows 1..7 of the table. */
double interpolatedPeak (const float* x, const double* table) noexcept
{
    constexpr int taps = Stage::kTaps;
    double peak = 0.0;

#if VELMORA_TP_SSE2
    // All seven rows in one pass over the taps: seven independent accumulators keep
    // the adders busy, and each group of four input samples is widened only once.
    __m128d acc[7];
    for (auto& a : acc)
        a = _mm_setzero_pd();

    for (int k = 0; k < taps; k += 4)
    {
        const __m128 xf = _mm_loadu_ps (x + k);
        const __m128d x0 = _mm_cvtps_pd (xf);
        const __m128d x1 = _mm_cvtps_pd (_mm_movehl_ps (xf, xf));

        for (int p = 0; p < 7; ++p)
        {
            const double* row = table + (p + 1) * taps + k;
            const __m128d prod = _mm_add_pd (_mm_mul_pd (x0, _mm_loadu_pd (row)),
                                             _mm_mul_pd (x1, _mm_loadu_pd (row + 2)));
            acc[p] = _mm_add_pd (acc[p], prod);
        }
    }

    for (int p = 0; p < 7; ++p)
    {
        const __m128d sum = _mm_add_sd (acc[p], _mm_unpackhi_pd (acc[p], acc[p]));
        peak = std::max (peak, std::abs (_mm_cvtsd_f64 (sum)));
    }
#else
    for (int p = 1; p < Stage::kPhases; ++p)
    {
        const double* row = table + p * taps;
        double y = 0.0;
        for (int k = 0; k < taps; ++k)
            y += (double) x[k] * row[k];
        peak = std::max (peak, std::abs (y));
    }
#endif
    return peak;
}

/** The largest of 0 and the magnitudes of samples c-1 .. c+4, which sit at taps
    45 .. 50 of a window that starts at c - 46. */
inline float sixSamplePeak (const float* x) noexcept
{
    float peak = 0.0f;
    for (int j = 45; j <= 50; ++j)
        peak = std::max (peak, std::abs (x[j]));
    return peak;
}
} // namespace

void Stage::prepare (double sampleRate, int maxBlock)
{
    phaseTable.assign ((std::size_t) (kPhases * kTaps), 0.0);
    const double pi = 3.14159265358979323846;
    const double i0Beta = besselI0 (kBeta);

    for (int p = 0; p < kPhases; ++p)
    {
        for (int k = 0; k < kTaps; ++k)
        {
            const double x = (double) p / 8.0 - (double) (k - kCentre);
            const double sinc = std::abs (x) < 1e-13 ? 1.0 : std::sin (pi * x) / (pi * x);
            const double r = x / kHalfLength;
            const double window = std::abs (r) >= 1.0 ? 0.0 : besselI0 (kBeta * std::sqrt (1.0 - r * r)) / i0Beta;
            phaseTable[(std::size_t) (p * kTaps + k)] = sinc * window;
        }
    }

    holdLength = std::max<std::int64_t> (1, (std::int64_t) std::llround (0.01 * sampleRate));
    releaseCoeff = 1.0 - std::exp (-1.0 / std::max (1.0, 0.02 * sampleRate));

    maxBlockSize = std::max (1, maxBlock);
    ringSize = 2 * (std::int64_t) maxBlockSize + 172;
    delayL.assign ((std::size_t) ringSize, 0.0f);
    delayR.assign ((std::size_t) ringSize, 0.0f);
    outputGain.assign ((std::size_t) ringSize, 1.0f);
    rawGain.assign ((std::size_t) ringSize, 1.0);

    // The counters start in the relation the passes keep (analysis 49, smoothing 79
    // and output 78 samples behind the writes), as if the stream were preceded by
    // silence: the raw gains of the very first samples then reach the hold and both
    // averages before those samples are output, as they do later in the stream.
    writePos = 0;
    analysePos = -49;
    smoothPos = -79;
    readPos = -kDelay;

    std::int64_t capacity = 2;
    while (capacity < holdLength + 33)
        capacity *= 2;
    minIndex.assign ((std::size_t) capacity, 0);
    minValue.assign ((std::size_t) capacity, 1.0);
    minMask = capacity - 1;
    minHead = 0;
    minTail = 0;

    avgA.fill (1.0);
    avgB.fill (1.0);
    avgAIndex = 0;
    avgBIndex = 0;
    avgASum = 16.0;
    avgBSum = 16.0;
    gainState = 1.0;
}

void Stage::process (float* left, float* right, int numSamples, float threshold) noexcept
{
    if (! isPrepared())
        return;

    for (int offset = 0; offset < numSamples; offset += maxBlockSize)
    {
        const int n = std::min (numSamples - offset, maxBlockSize);
        processChunk (left + offset, right + offset, n, threshold);
    }
}

void Stage::processChunk (float* left, float* right, int n, float threshold) noexcept
{
    writePass (left, right, n);
    analysePass (threshold);
    smoothPass();
    outputPass (left, right, n);
}

void Stage::writePass (const float* left, const float* right, int n) noexcept
{
    std::size_t w = slot (writePos);
    const std::size_t size = (std::size_t) ringSize;
    for (int i = 0; i < n; ++i)
    {
        const float l = left[i];
        const float r = right[i];
        delayL[w] = std::isfinite (l) ? l : 0.0f;
        delayR[w] = std::isfinite (r) ? r : 0.0f;
        if (++w == size)
            w = 0;
    }
    writePos += n;
}

void Stage::analysePass (float threshold) noexcept
{
    const double thr = (double) threshold;
    const double gate = 0.05 * thr;
    const std::size_t size = (std::size_t) ringSize;
    const double* table = phaseTable.data();

    std::size_t base = slot (analysePos - 46);       // first tap of the window
    std::size_t rawSlot = slot (analysePos + 1);
    float wrappedL[kTaps];
    float wrappedR[kTaps];

    while (analysePos + 49 < writePos)
    {
        const float* xl;
        const float* xr;
        if (base + kTaps <= size)
        {
            xl = delayL.data() + base;
            xr = delayR.data() + base;
        }
        else
        {
            for (int k = 0; k < kTaps; ++k)
            {
                const std::size_t s = (base + (std::size_t) k) % size;
                wrappedL[k] = delayL[s];
                wrappedR[k] = delayR[s];
            }
            xl = wrappedL;
            xr = wrappedR;
        }

        const float sixL = sixSamplePeak (xl);
        const float sixR = sixSamplePeak (xr);
        double peakL = sixL;
        double peakR = sixR;
        if (sixL > gate)
            peakL = std::max (peakL, interpolatedPeak (xl, table));
        if (sixR > gate)
            peakR = std::max (peakR, interpolatedPeak (xr, table));

        const double linked = std::max (peakL, peakR);
        double g = 1.0;
        if (thr > 0.0 && thr < linked)
            g = thr / linked;
        rawGain[rawSlot] = g;

        ++analysePos;
        if (++base == size)
            base = 0;
        if (++rawSlot == size)
            rawSlot = 0;
    }
}

void Stage::smoothPass() noexcept
{
    const std::size_t size = (std::size_t) ringSize;
    std::size_t aheadSlot = slot (smoothPos + 31);   // raw gain entering the hold
    std::size_t gainSlot = slot (smoothPos + 1);     // sample the smoothed gain belongs to

    while (smoothPos + 31 <= analysePos)
    {
        const std::int64_t s = smoothPos;
        const double v = rawGain[aheadSlot];

        // Minimum hold: a deque whose values rise from front to back.
        while (minTail != minHead && minValue[(std::size_t) ((minTail - 1) & minMask)] >= v)
            --minTail;
        minIndex[(std::size_t) (minTail & minMask)] = s + 31;
        minValue[(std::size_t) (minTail & minMask)] = v;
        ++minTail;
        while (minIndex[(std::size_t) (minHead & minMask)] <= (s + 1) - holdLength)
            ++minHead;
        const double m = minValue[(std::size_t) (minHead & minMask)];

        avgASum += m - avgA[(std::size_t) avgAIndex];
        avgA[(std::size_t) avgAIndex] = m;
        avgAIndex = (avgAIndex + 1) & (kAverage - 1);
        const double a = avgASum / (double) kAverage;

        avgBSum += a - avgB[(std::size_t) avgBIndex];
        avgB[(std::size_t) avgBIndex] = a;
        avgBIndex = (avgBIndex + 1) & (kAverage - 1);
        const double b = avgBSum / (double) kAverage;

        const double candidate = gainState + (1.0 - gainState) * releaseCoeff;
        double g = std::min (candidate, b);
        if (g > 0.999999999999)
            g = 1.0;
        gainState = g;

        // Every average that reaches this sample is built from minima over windows
        // that contain its raw gain, so g cannot exceed it but for the rounding of
        // the running sums; cap it there and round the float down, so the output
        // sample provably stays under the threshold.
        const double bounded = std::min (g, rawGain[gainSlot]);
        float out = (float) bounded;
        if ((double) out > bounded)
            out = std::nextafter (out, 0.0f);
        outputGain[gainSlot] = out;

        smoothPos = s + 1;
        if (++aheadSlot == size)
            aheadSlot = 0;
        if (++gainSlot == size)
            gainSlot = 0;
    }
}

void Stage::outputPass (float* left, float* right, int n) noexcept
{
    std::size_t r = slot (readPos);
    const std::size_t size = (std::size_t) ringSize;
    for (int i = 0; i < n; ++i)
    {
        const float g = outputGain[r];
        left[i] = delayL[r] * g;
        right[i] = delayR[r] * g;
        if (++r == size)
            r = 0;
    }
    readPos += n;
}

//==============================================================================
namespace detail
{
void copyFromRing (const float* ring, int ringLength, int start, float* dest, int n) noexcept
{
    int p = wrap (start, ringLength);
    for (int i = 0; i < n; ++i)
    {
        dest[i] = ring[p];
        if (++p == ringLength)
            p = 0;
    }
}

void writeToRing (float* ring, int ringLength, int start, const float* src, int n) noexcept
{
    int p = wrap (start, ringLength);
    for (int i = 0; i < n; ++i)
    {
        ring[p] = src[i];
        if (++p == ringLength)
            p = 0;
    }
}

void readRingClipped (const float* ring, int ringLength, int start, float* dest, int n, float limit) noexcept
{
    int p = wrap (start, ringLength);
    for (int i = 0; i < n; ++i)
    {
        const float x = ring[p];
        dest[i] = x < -limit ? -limit : std::min (limit, x);
        if (++p == ringLength)
            p = 0;
    }
}
} // namespace detail
} // namespace TruePeakLookahead
