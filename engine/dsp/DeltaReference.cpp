/*
 * Builds a 64-tap Kaiser-windowed sinc filter that delays the dry signal by a fraction of a
 * sample, and renders the Delta signal as dry minus wet from two delay rings. designDeltaReference
 * runs once per latency, on the fraction that fractionalLatency returns. renderDelta runs each
 * block: it copies the dry span into the caller's history scratch, convolves it with the taps, and
 * then subtracts the wet samples. Turning off FP contraction under clang keeps each multiply and
 * add separate, so they are not fused.
 */
#include "engine/dsp/DeltaReference.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
 #include <emmintrin.h>
 #define VELMORA_DELTA_SSE2 1
#else
 #define VELMORA_DELTA_SSE2 0
#endif

#if defined(__clang__)
 #pragma STDC FP_CONTRACT OFF
#endif

namespace velmora::dsp
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

// Zeroth-order modified Bessel function of the first kind: 64 terms of its series.
double besselI0 (double z) noexcept
{
    // Each step multiplies the previous term by (z/(2k))^2, giving (z/2)^(2k)/(k!)^2. For example,
    // with z = 10, k = 1 adds 25, so the sum becomes 26.
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 64; ++k)
    {
        const double f = z / (2.0 * k);
        term *= f * f;
        sum += term;
    }
    return sum;
}

int wrapIndex (long long position, int length) noexcept
{
    // The C++ % keeps the sign of the dividend, so a negative remainder is lifted by one length:
    // position -3 with length 10 gives 7. length must be positive.
    const long long r = position % length;
    return static_cast<int> (r < 0 ? r + length : r);
}

// Copies count samples from a ring starting at index start, wrapping at its end.
void copyFromRing (const float* ring, int length, int start, float* dest, int count) noexcept
{
    while (count > 0)
    {
        // A run stops at the ring's end and the loop resumes from index 0. For example, length 8,
        // start 6, count 5 copies 2 samples and then 3.
        const int run = std::min (count, length - start);
        std::memcpy (dest, ring + start, sizeof (float) * (size_t) run);
        dest += run;
        count -= run;
        start = 0;
    }
}
} // namespace

DeltaReference designDeltaReference (double frac) noexcept
{
    DeltaReference r;
    // Besides the unused cases, the 1e6 bound keeps floor(d) small enough for the int cast below.
    if (frac == 0.0 || ! std::isfinite (frac) || std::abs (frac) > 1.0e6)
        return r;

    r.used = true;
    const double d = -frac;
    const double b = std::floor (d);
    // d - b lies in [0, 1), so tap i sits at whole-sample position b - 31 + i. Any frac within
    // (-1, 1) gives an offset of -32 or -31. For example, frac 0.25 gives d -0.25, b -1 and offset
    // -32.
    r.offset = static_cast<int> (b) - 31;

    // Dividing by I0(10) makes the window exactly 1 at its centre.
    const double i0Beta = besselI0 (10.0);
    double h[DeltaReference::numTaps];
    double sum = 0.0;
    for (int i = 0; i < DeltaReference::numTaps; ++i)
    {
        const double x = d - (b - 31.0 + i);
        const double ratio = x / 32.0;
        // Because d - b lies in [0, 1), |x| never exceeds 32, so the max only absorbs rounding at
        // the outermost taps.
        const double w = besselI0 (10.0 * std::sqrt (std::max (0.0, 1.0 - ratio * ratio))) / i0Beta;
        // x is exactly 0 only for a whole-number frac, for example frac 1, where the sinc's limit
        // of 1 is used.
        const double sinc = x != 0.0 ? std::sin (kPi * x) / (kPi * x) : 1.0;
        h[i] = w * sinc;
        sum += h[i];
    }
    // Dividing by the tap sum gives unity DC gain, so a constant dry signal passes unchanged.
    for (int i = 0; i < DeltaReference::numTaps; ++i)
        r.taps[i] = static_cast<float> (h[i] / sum);
    return r;
}

double fractionalLatency (double latencyInSamples) noexcept
{
    // Under the default rounding mode nearbyint rounds halves to even. For example, 2.5 gives a
    // fraction of 0.5, while 3.5 rounds to 4 and gives -0.5.
    return latencyInSamples - std::nearbyint (latencyInSamples);
}

void renderDelta (const DeltaReference& ref, RingView dry, int dryDelay, RingView wet, int wetDelay,
                  float* history, float* out, int numSamples) noexcept
{
    if (numSamples <= 0 || out == nullptr || dry.samples == nullptr || wet.samples == nullptr
        || dry.length <= 0 || wet.length <= 0)
        return;

    // The block's first sample lies numSamples before writePos, plus the delay. For example,
    // writePos 10, numSamples 4, dryDelay 3 and length 16 give index 3.
    const int dryStart = wrapIndex ((long long) dry.writePos - numSamples - dryDelay, dry.length);
    int wi = wrapIndex ((long long) wet.writePos - numSamples - wetDelay, wet.length);

    // Without the filter or the scratch, the two rings are walked in step and subtracted whole
    // sample by whole sample.
    if (! ref.used || history == nullptr)
    {
        int di = dryStart;
        for (int i = 0; i < numSamples; ++i)
        {
            out[i] = dry.samples[di] - wet.samples[wi];
            if (++di == dry.length)
                di = 0;
            if (++wi == wet.length)
                wi = 0;
        }
        return;
    }

    constexpr int taps = DeltaReference::numTaps;
    // history[j] is the dry sample at dryStart + offset + j. Output i needs history[i .. i+63],
    // hence numSamples + 63 samples.
    copyFromRing (dry.samples, dry.length, wrapIndex ((long long) dryStart + ref.offset, dry.length),
                  history, numSamples + taps - 1);

    // Each output sums its 64 products in ascending tap order, in single
    // precision; the vector lanes are consecutive outputs, so the order holds.
    int i = 0;
#if VELMORA_DELTA_SSE2
    // Each pass makes sixteen outputs in four accumulators; the leftovers go four at a time and
    // then one at a time.
    for (; i + 16 <= numSamples; i += 16)
    {
        __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
        const float* h = history + i;
        for (int k = 0; k < taps; ++k)
        {
            const __m128 t = _mm_set1_ps (ref.taps[k]);
            a0 = _mm_add_ps (a0, _mm_mul_ps (t, _mm_loadu_ps (h + k)));
            a1 = _mm_add_ps (a1, _mm_mul_ps (t, _mm_loadu_ps (h + k + 4)));
            a2 = _mm_add_ps (a2, _mm_mul_ps (t, _mm_loadu_ps (h + k + 8)));
            a3 = _mm_add_ps (a3, _mm_mul_ps (t, _mm_loadu_ps (h + k + 12)));
        }
        _mm_storeu_ps (out + i, a0);
        _mm_storeu_ps (out + i + 4, a1);
        _mm_storeu_ps (out + i + 8, a2);
        _mm_storeu_ps (out + i + 12, a3);
    }
    for (; i + 4 <= numSamples; i += 4)
    {
        __m128 a = _mm_setzero_ps();
        for (int k = 0; k < taps; ++k)
            a = _mm_add_ps (a, _mm_mul_ps (_mm_set1_ps (ref.taps[k]), _mm_loadu_ps (history + i + k)));
        _mm_storeu_ps (out + i, a);
    }
#endif
    for (; i < numSamples; ++i)
    {
        float acc = 0.0f;
        for (int k = 0; k < taps; ++k)
            acc += ref.taps[k] * history[i + k];
        out[i] = acc;
    }

    // wi still holds the wet block's start, because only the dry side was read since it was
    // computed.
    for (int j = 0; j < numSamples; ++j)
    {
        out[j] -= wet.samples[wi];
        if (++wi == wet.length)
            wi = 0;
    }
}
} // namespace velmora::dsp
