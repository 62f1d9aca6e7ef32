#include "engine/dsp/TruePeakLookahead.h"

#include <atomic>
#include <cmath>
#include <cstddef>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define VELMORA_TP_SSE2 1
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
 #include <immintrin.h>
 #define VELMORA_TP_AVX 1
#else
 #define VELMORA_TP_AVX 0
#endif

namespace TruePeakLookahead
{
namespace
{
constexpr int kCentre = 47;            // tap k lies at offset k - 47 from the sample the point follows
constexpr double kHalfLength = 48.0;   // Kaiser window half-length
// A gentle window keeps the rows true closer to Nyquist (to 0.2 % at 0.48 fs) than
// a steep one, at a ripple of 0.03 % below: the 8x round trip in front of the
// stage still passes much of what lies between 0.45 fs and Nyquist, and a peak made
// of it must not be read low.
constexpr double kBeta = 5.5;

// Largest ratio between an interval's peak and the largest of its even points p/16
// (and its two samples): the points are an eighth of a sample apart, and for
// content up to half the sample rate a peak between two of them stands at most
// 1/cos(pi/16) above the nearer one. Kept a little wider for the interpolator's
// own ripple.
constexpr double kCoarseGridBound = 1.03;

// Taps of the window up to the interval's first sample (offsets -47 .. 0; the last
// one carries no weight, it only makes a whole number of four-tap steps).
constexpr int kRampTaps = 48;

/** How much of a gain step can still be left m samples before the first sample of
    the interval whose raw gain caused it: the hold reaches the step at once, and the
    two 16-sample averages spread it over the 31 samples before. 0 at m = 0, 1 from
    m = 31 on. */
double rampRemaining (int m) noexcept
{
    const int u = 31 - m;          // window minima already at the new depth
    if (u <= 0)
        return 1.0;
    double depth = 0.0;
    for (int i = 0; i < Stage::kAverage; ++i)
        depth += (double) std::clamp (u - i, 0, Stage::kAverage);
    return 1.0 - depth / (double) (Stage::kAverage * Stage::kAverage);
}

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

// The dot products of table rows with the window samples are summed in one fixed
// order, which every code path below follows exactly, so that the stage gives the
// same result on every processor: lane j (0 .. 3) of a four-lane sum adds up the
// products of taps j, j + 4, j + 8, ... in turn, and the lanes are folded as
// (l0 + l2) + (l1 + l3) at the end.

/** Portable path: rows[0..count-1] of a table of `taps` columns against x[0..taps-1]. */
template <int count, int taps>
void dotRowsPlain (const float* x, const double* table, const int* rows, double* out) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const double* row = table + rows[i] * taps;
        double lane[4] {};
        for (int k = 0; k < taps; k += 4)
            for (int j = 0; j < 4; ++j)
                lane[j] += (double) x[k + j] * row[k + j];
        out[i] = (lane[0] + lane[2]) + (lane[1] + lane[3]);
    }
}

#if VELMORA_TP_SSE2
/** Two-lane path: lanes 0 and 1 in one register, 2 and 3 in another; all rows in
    one pass over the taps, each group of four input samples widened only once. */
template <int count, int taps>
void dotRowsSse2 (const float* x, const double* table, const int* rows, double* out) noexcept
{
    __m128d lo[count], hi[count];
    for (int i = 0; i < count; ++i)
        lo[i] = hi[i] = _mm_setzero_pd();

    for (int k = 0; k < taps; k += 4)
    {
        const __m128 xf = _mm_loadu_ps (x + k);
        const __m128d x0 = _mm_cvtps_pd (xf);                       // taps k, k+1
        const __m128d x2 = _mm_cvtps_pd (_mm_movehl_ps (xf, xf));   // k+2, k+3
        for (int i = 0; i < count; ++i)
        {
            const double* row = table + rows[i] * taps + k;
            lo[i] = _mm_add_pd (lo[i], _mm_mul_pd (x0, _mm_loadu_pd (row)));
            hi[i] = _mm_add_pd (hi[i], _mm_mul_pd (x2, _mm_loadu_pd (row + 2)));
        }
    }

    for (int i = 0; i < count; ++i)
    {
        const __m128d folded = _mm_add_pd (lo[i], hi[i]);   // (l0 + l2, l1 + l3)
        out[i] = _mm_cvtsd_f64 (_mm_add_sd (folded, _mm_unpackhi_pd (folded, folded)));
    }
}
#endif

#if VELMORA_TP_AVX
/** Four-lane path, chosen at run time where the processor has AVX. */
template <int count, int taps>
__attribute__ ((target ("avx"))) void dotRowsAvx (const float* x, const double* table, const int* rows,
                                                  double* out) noexcept
{
    __m256d acc[count];
    for (auto& a : acc)
        a = _mm256_setzero_pd();

    for (int k = 0; k < taps; k += 4)
    {
        const __m256d xk = _mm256_cvtps_pd (_mm_loadu_ps (x + k));   // taps k .. k+3
        for (int i = 0; i < count; ++i)
            acc[i] = _mm256_add_pd (acc[i], _mm256_mul_pd (xk, _mm256_loadu_pd (table + rows[i] * taps + k)));
    }

    for (int i = 0; i < count; ++i)
    {
        const __m128d folded = _mm_add_pd (_mm256_castpd256_pd128 (acc[i]), _mm256_extractf128_pd (acc[i], 1));
        out[i] = _mm_cvtsd_f64 (_mm_add_sd (folded, _mm_unpackhi_pd (folded, folded)));
    }
}

bool processorHasAvx() noexcept
{
    static const bool has = __builtin_cpu_supports ("avx") != 0;
    return has;
}
#endif

/** Dot products of rows rows[0..count-1] of a table of `taps` columns (a multiple
    of 4) with the samples x[0..taps-1]. */
template <int count, int taps = Stage::kTaps>
void interpolate (const float* x, const double* table, const int* rows, double* out) noexcept
{
    static_assert (taps % 4 == 0, "four taps per step");
#if VELMORA_TP_AVX
    if (processorHasAvx() && ! detail::narrowInterpolation())
    {
        dotRowsAvx<count, taps> (x, table, rows, out);
        return;
    }
#endif
#if VELMORA_TP_SSE2
    dotRowsSse2<count, taps> (x, table, rows, out);
#else
    dotRowsPlain<count, taps> (x, table, rows, out);
#endif
}

/** The points p/16 of the interval between taps 47 and 48 of a window x[0..95]:
    the two samples and the seven even points, computed first, and on request the
    odd points beside the highest and the lowest even point, which is where the
    extremes of either sign lie when the even points miss them. */
struct IntervalPoints
{
    double y[Stage::kPhases + 1] {};   // even entries only, until refined
    double peak = 0.0;              // largest magnitude of the interpolated points so far
    int best = 0;                   // the point that has it

    void coarse (const float* x, const double* table) noexcept
    {
        static constexpr int evenRows[7] { 2, 4, 6, 8, 10, 12, 14 };
        double even[7];
        interpolate<7> (x, table, evenRows, even);
        y[0] = x[47];
        y[Stage::kPhases] = x[48];
        peak = 0.0;
        best = 0;
        for (int i = 0; i < 7; ++i)
        {
            y[2 * i + 2] = even[i];
            if (std::abs (even[i]) > peak)
            {
                peak = std::abs (even[i]);
                best = 2 * i + 2;
            }
        }
    }

    /** Largest magnitude of the interpolated points once the odd neighbours of the
        extremes are added. Inside the interval an odd point is read off the even
        points around it (the cubic through four of them, a sixteenth of a sample
        apart at most 0.05 % off for content below Nyquist); the two beside the
        samples are interpolated from the window. */
    double refine (const float* x, const double* table) noexcept
    {
        int hi = 0, lo = 0;
        for (int p = 2; p <= Stage::kPhases; p += 2)
        {
            if (y[p] > y[hi])
                hi = p;
            if (y[p] < y[lo])
                lo = p;
        }

        int edges[2];
        int edgeCount = 0;
        for (const int p : { hi - 1, hi + 1, lo - 1, lo + 1 })
        {
            if (p <= 0 || p >= Stage::kPhases)
                continue;
            if (p == 1 || p == Stage::kPhases - 1)
            {
                if (std::find (edges, edges + edgeCount, p) == edges + edgeCount)
                    edges[edgeCount++] = p;
                continue;
            }
            y[p] = (9.0 * (y[p - 1] + y[p + 1]) - (y[p - 3] + y[p + 3])) * 0.0625;
            consider (p);
        }

        if (edgeCount > 0)
        {
            double exact[2] {};
            if (edgeCount == 1)
                interpolate<1> (x, table, edges, exact);
            else
                interpolate<2> (x, table, edges, exact);
            for (int i = 0; i < edgeCount; ++i)
            {
                y[edges[i]] = exact[i];
                consider (edges[i]);
            }
        }
        return peak;
    }

    void consider (int p) noexcept
    {
        if (std::abs (y[p]) > peak)
        {
            peak = std::abs (y[p]);
            best = p;
        }
    }

    /** The peak a gain g = threshold / result would let through once the samples
        before the interval carry gains up to g + (1 - g) x rampRemaining: at the best
        point, those samples add (1 - g) x M, M being the ramp-weighted part of the
        point's row (0 at the samples themselves). */
    double withApproach (const float* x, const double* rampTable, double threshold) const noexcept
    {
        if (best <= 0 || best >= Stage::kPhases)
            return peak;

        double m = 0.0;
        interpolate<1, kRampTaps> (x, rampTable, &best, &m);

        const double toward = y[best] < 0.0 ? -m : m;   // the part that adds to the peak
        if (toward <= 0.0)
            return peak;
        // g peak + (1 - g) toward <= threshold
        if (toward < 0.5 * threshold)
            return threshold * (peak - toward) / (threshold - toward);
        return peak + toward;
    }
};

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
#if VELMORA_TP_AVX
    processorHasAvx();   // its first call guards a static: here, not on the audio thread
#endif
    phaseTable.assign ((std::size_t) (kPhases * kTaps), 0.0);
    const double pi = 3.14159265358979323846;
    const double i0Beta = besselI0 (kBeta);

    for (int p = 0; p < kPhases; ++p)
    {
        for (int k = 0; k < kTaps; ++k)
        {
            const double x = (double) p / (double) kPhases - (double) (k - kCentre);
            const double sinc = std::abs (x) < 1e-13 ? 1.0 : std::sin (pi * x) / (pi * x);
            const double r = x / kHalfLength;
            const double window = std::abs (r) >= 1.0 ? 0.0 : besselI0 (kBeta * std::sqrt (1.0 - r * r)) / i0Beta;
            phaseTable[(std::size_t) (p * kTaps + k)] = sinc * window;
        }
    }

    // The part of each interpolation row that reaches back before the interval,
    // weighted by how much higher the gain can still stand there (see analysePass).
    rampTable.assign ((std::size_t) (kPhases * kRampTaps), 0.0);
    for (int p = 1; p < kPhases; ++p)
        for (int k = 0; k < kRampTaps; ++k)
            rampTable[(std::size_t) (p * kRampTaps + k)] = phaseTable[(std::size_t) (p * kTaps + k)] * rampRemaining (kCentre - k);

    holdLength = std::max<std::int64_t> (1, (std::int64_t) std::llround (0.01 * sampleRate));
    releaseCoeff = 1.0 - std::exp (-1.0 / std::max (1.0, 0.02 * sampleRate));

    maxBlockSize = std::max (1, maxBlock);
    ringSize = 2 * (std::int64_t) maxBlockSize + 172;
    delayL.assign ((std::size_t) ringSize, 0.0f);
    delayR.assign ((std::size_t) ringSize, 0.0f);
    outputGain.assign ((std::size_t) ringSize, 1.0f);
    rawGain.assign ((std::size_t) ringSize, 1.0);
    rawThreshold.assign ((std::size_t) ringSize, 0.0f);   // no threshold: nothing to guard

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
    guardGain = 1.0;
}

void Stage::process (float* left, float* right, int numSamples, float threshold) noexcept
{
    if (! isPrepared())
        return;

    for (int offset = 0; offset < numSamples; offset += maxBlockSize)
    {
        const int n = std::min (numSamples - offset, maxBlockSize);
        processChunk (left + offset, right + offset, n, &threshold, &threshold, 0);
    }
}

void Stage::process (float* left, float* right, int numSamples, const float* analysisThresholds,
                     const float* outputThresholds) noexcept
{
    if (! isPrepared())
        return;

    for (int offset = 0; offset < numSamples; offset += maxBlockSize)
    {
        const int n = std::min (numSamples - offset, maxBlockSize);
        processChunk (left + offset, right + offset, n, analysisThresholds + offset, outputThresholds + offset, 1);
    }
}

void Stage::processChunk (float* left, float* right, int n, const float* analysisThresholds,
                          const float* outputThresholds, int stride) noexcept
{
    writePass (left, right, n);
    analysePass (analysisThresholds, stride, n);
    smoothPass();
    outputPass (left, right, n, outputThresholds, stride);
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

void Stage::analysePass (const float* thresholds, int stride, int n) noexcept
{
    const std::size_t size = (std::size_t) ringSize;
    const double* table = phaseTable.data();

    std::size_t base = slot (analysePos - 46);       // first tap of the window
    std::size_t rawSlot = slot (analysePos + 1);
    float wrappedL[kTaps];
    float wrappedR[kTaps];
    IntervalPoints pointsL, pointsR;

    // The analyses run 49 samples behind the writes, so this chunk's n samples
    // complete n of them, one each, in order.
    const float* nextThreshold = thresholds;
    const float* const lastThreshold = thresholds + (std::ptrdiff_t) std::max (0, n - 1) * stride;
    while (analysePos + 49 < writePos)
    {
        const float threshold = *nextThreshold;
        if (nextThreshold != lastThreshold)
            nextThreshold += stride;
        const double thr = (double) threshold;
        const double gate = 0.05 * thr;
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
        const bool interpolateL = sixL > gate;
        const bool interpolateR = sixR > gate;
        if (interpolateL)
        {
            pointsL.coarse (xl, table);
            peakL = std::max (peakL, pointsL.peak);
        }
        if (interpolateR)
        {
            pointsR.coarse (xr, table);
            peakR = std::max (peakR, pointsR.peak);
        }

        double linked = std::max (peakL, peakR);

        // The odd points raise a channel's peak by at most kCoarseGridBound, so they
        // can matter only where that lifts the linked peak over the threshold, and
        // only where the gain could then fall below the previous interval's: every
        // hold window that holds this interval holds the previous one too, but for
        // its last (a hold of at least two samples), so every gain that reaches this
        // sample is at most the previous raw gain anyway.
        const double ceilingOfRefined = linked * kCoarseGridBound;
        if (thr > 0.0 && ceilingOfRefined > thr
            && (holdLength < 2 || rawGain[rawSlot == 0 ? size - 1 : rawSlot - 1] > thr / ceilingOfRefined))
        {
            const double floor = std::max (thr, linked);
            double refined = linked;
            if (interpolateL && pointsL.peak * kCoarseGridBound > floor)
                refined = std::max (refined, pointsL.refine (xl, table));
            if (interpolateR && pointsR.peak * kCoarseGridBound > floor)
                refined = std::max (refined, pointsR.refine (xr, table));
            linked = refined;
        }

        // The gain in front of a peak is still on its way down: samples before the
        // interval leave the stage with more gain than the interval itself, and near
        // half the sample rate their share of the reconstructed peak adds up rather
        // than cancels. Where an interpolated peak is over the threshold, the share
        // those samples can add at the gain's steepest approach (from unity, along
        // the shape of the hold and the two averages) is taken into the peak.
        if (thr > 0.0)
        {
            if (interpolateL && pointsL.peak > thr)
                linked = std::max (linked, pointsL.withApproach (xl, rampTable.data(), thr));
            if (interpolateR && pointsR.peak > thr)
                linked = std::max (linked, pointsR.withApproach (xr, rampTable.data(), thr));
        }

        double g = 1.0;
        if (thr > 0.0 && thr < linked)
            g = thr / linked;
        rawGain[rawSlot] = g;
        rawThreshold[rawSlot] = threshold;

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

void Stage::outputPass (float* left, float* right, int n, const float* thresholds, int stride) noexcept
{
    std::size_t r = slot (readPos);
    const std::size_t size = (std::size_t) ringSize;
    for (int i = 0; i < n; ++i)
    {
        float g = outputGain[r];

        // A sample analysed kLead samples ago, against a threshold that has come
        // down since, leaves under the one now in force. A gliding threshold moves
        // little in that time, so the guard's gain stays close to 1 and smooth.
        const float now = thresholds[(std::ptrdiff_t) i * stride];
        const float then = rawThreshold[r];
        if (now < then || guardGain < 1.0)
        {
            const double needed = (now > 0.0f && now < then) ? (double) now / (double) then : 1.0;
            double guard = std::min (needed, guardGain + (1.0 - guardGain) * (1.0 / kLead));
            if (guard > 0.999999999999)
                guard = 1.0;
            guardGain = guard;
            const double bounded = (double) g * guard;
            g = (float) bounded;
            if ((double) g > bounded)
                g = std::nextafter (g, 0.0f);
        }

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
namespace
{
std::atomic<bool> narrowOnly { false };
}

void useNarrowInterpolation (bool narrow) noexcept { narrowOnly.store (narrow, std::memory_order_relaxed); }
bool narrowInterpolation() noexcept { return narrowOnly.load (std::memory_order_relaxed); }

bool wideInterpolationAvailable() noexcept
{
#if VELMORA_TP_AVX
    return processorHasAvx();
#else
    return false;
#endif
}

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

void readRingClipped (const float* ring, int ringLength, int start, float* dest, int n, const float* limits) noexcept
{
    int p = wrap (start, ringLength);
    for (int i = 0; i < n; ++i)
    {
        const float x = ring[p];
        const float limit = limits[i];
        dest[i] = x < -limit ? -limit : std::min (limit, x);
        if (++p == ringLength)
            p = 0;
    }
}
} // namespace detail
} // namespace TruePeakLookahead
