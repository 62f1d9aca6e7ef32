#include "metering/CanonicalTruePeak.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>

// Vectors wider than the baseline only ever pass through always-inlined helpers,
// never across a call, so the ABI note about them does not apply.
#if defined(__clang__)
 #if __has_warning("-Wpsabi")
  #pragma clang diagnostic ignored "-Wpsabi"
 #endif
#elif defined(__GNUC__)
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace quillmar::dsp
{
namespace
{
constexpr int kRows = detail::CanonicalTruePeakPolyTable::rows;       // 32
constexpr int kTaps = detail::CanonicalTruePeakPolyTable::columns;    // 96
constexpr int kDegree = kRows - 1;
constexpr int kKept = CanonicalTruePeakObserver::historyLength;      // samples kept before a block
constexpr int kStride = CanonicalTruePeakObserver::blockLength + 16;  // row stride of the work arrays
constexpr int kLaneGroup = 16;                                        // padding unit of the vector loops
constexpr double kInputLimit = 1.0e9;

//==============================================================================
// The kernel table, built once in extended precision.
//
// Tap m (m = -47..48, column l = m + 47) is
//     K_m(t) = w_m sinc(t - m) / sum_j w_j sinc(t - j),
// w_m = I0(13 sqrt(1 - ((m - 0.5) / 47.5)^2)). Each tap is entire apart from the
// zeros of the denominator, which lie several units away from 0..1, so its Taylor
// series at t = 0 truncated after t^31 matches it on 0..1 to about 1e-19. The
// series are formed term by term: sinc(t - m) from (t - m) f(t) = sin(pi (t - m)) / pi,
// the denominator as the weighted sum of those, its reciprocal by series division.

using Real = long double;
constexpr Real kPi = 3.141592653589793238462643383279502884L;

Real besselI0 (Real x)
{
    const Real q = x * x / 4;
    Real term = 1, sum = 1;
    for (int k = 1; k < 200 && term > sum * 1.0e-22L; ++k)
    {
        term *= q / (Real (k) * Real (k));
        sum += term;
    }
    return sum;
}

Real kaiserWeight (int m)
{
    const Real r = (Real (m) - 0.5L) / 47.5L;
    return besselI0 (13 * std::sqrt (std::max (Real (0), 1 - r * r)));
}

std::array<double, kRows * kTaps> buildPolyTable()
{
    constexpr int order = kRows;      // series terms t^0 .. t^31
    // sin(pi t) / pi = sum over odd n of (-1)^((n-1)/2) pi^(n-1) / n! t^n
    Real sinSeries[order + 1] {};
    {
        Real power = 1, factorial = 1;
        for (int n = 1; n <= order; ++n)
        {
            factorial *= Real (n);
            if (n > 1)
                power *= kPi;
            if (n % 2 == 1)
                sinSeries[n] = (((n - 1) / 2) % 2 == 0 ? power : -power) / factorial;
        }
    }

    Real weight[kTaps], sinc[kTaps][order];
    const Real w0 = kaiserWeight (0);

    for (int l = 0; l < kTaps; ++l)
    {
        const int m = l - 47;
        weight[l] = kaiserWeight (m) / w0;

        if (m == 0)
        {
            for (int n = 0; n < order; ++n)
                sinc[l][n] = sinSeries[n + 1];
        }
        else
        {
            const Real sign = (m % 2 == 0) ? 1 : -1;
            Real previous = 0;
            for (int n = 0; n < order; ++n)
            {
                previous = (previous - sign * sinSeries[n]) / Real (m);
                sinc[l][n] = previous;
            }
        }
    }

    Real denominator[order] {}, reciprocal[order] {};
    for (int n = 0; n < order; ++n)
        for (int l = 0; l < kTaps; ++l)
            denominator[n] += weight[l] * sinc[l][n];

    reciprocal[0] = 1 / denominator[0];
    for (int n = 1; n < order; ++n)
    {
        Real s = 0;
        for (int k = 1; k <= n; ++k)
            s += denominator[k] * reciprocal[n - k];
        reciprocal[n] = -s / denominator[0];
    }

    std::array<double, kRows * kTaps> table {};
    for (int l = 0; l < kTaps; ++l)
        for (int n = 0; n < order; ++n)
        {
            Real s = 0;
            for (int k = 0; k <= n; ++k)
                s += weight[l] * sinc[l][k] * reciprocal[n - k];
            table[(kDegree - n) * kTaps + l] = double (s);
        }
    return table;
}

// The same table, transposed ([l][k]) for the vector matrix product.
const double* transposedPolyTable() noexcept
{
    static const std::array<double, kRows * kTaps> transposed = []
    {
        std::array<double, kRows * kTaps> t {};
        const double* p = detail::kCanonicalTruePeakPoly.data();
        for (int k = 0; k < kRows; ++k)
            for (int l = 0; l < kTaps; ++l)
                t[l * kRows + k] = p[k * kTaps + l];
        return t;
    }();
    return transposed.data();
}

//==============================================================================
// Vector kernels. Lanes are independent samples (or searches); each lane does the
// one-sample arithmetic exactly, so every path gives identical results. The
// kernels are written once over a vector type of the compiler's vector extension
// and compiled for the x86-64 baseline (2 lanes, SSE2) and for AVX (4 lanes).

typedef double v2d __attribute__ ((vector_size (16)));
typedef double v4d __attribute__ ((vector_size (32)));

#define VLM_ALWAYS_INLINE inline __attribute__ ((always_inline))
#define VLM_PRAGMA(x) _Pragma (#x)
#define VLM_UNROLL VLM_PRAGMA (GCC unroll 16)

template <class V> constexpr int lanesOf = int (sizeof (V) / sizeof (double));
template <class V> using MaskOf = decltype (V {} > V {});

template <class V>
VLM_ALWAYS_INLINE V load (const double* p) noexcept
{
    V v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

template <class V>
VLM_ALWAYS_INLINE void store (double* p, const V& v) noexcept { std::memcpy (p, &v, sizeof (v)); }

template <class V>
VLM_ALWAYS_INLINE V splat (double c) noexcept
{
    V v;
    VLM_UNROLL
    for (int i = 0; i < lanesOf<V>; ++i)
        v[i] = c;
    return v;
}

template <class V>
VLM_ALWAYS_INLINE V absOf (const V& v) noexcept
{
    MaskOf<V> mask;
    VLM_UNROLL
    for (int i = 0; i < lanesOf<V>; ++i)
        mask[i] = INT64_MAX;
    return (V) ((MaskOf<V>) v & mask);
}

/** Lane-wise: mask ? a : b. */
template <class V>
VLM_ALWAYS_INLINE V select (const MaskOf<V>& mask, const V& a, const V& b) noexcept
{
    return (V) (((MaskOf<V>) a & mask) | ((MaskOf<V>) b & ~mask));
}

/** coef[k][i] = sum over l of P[k][l] x[i - l], summed from l = 0 upwards.
    Blocks of rows times lane vectors keep every accumulator in a register. */
template <class V, int RowBlock, int Vectors>
VLM_ALWAYS_INLINE void matrixProduct (double* coefficients, const double* blockStart, int paddedCount) noexcept
{
    constexpr int W = lanesOf<V>;
    static_assert (kRows % RowBlock == 0 && kLaneGroup % (W * Vectors) == 0);
    const double* pt = transposedPolyTable();

    for (int i = 0; i < paddedCount; i += W * Vectors)
    {
        for (int k0 = 0; k0 < kRows; k0 += RowBlock)
        {
            V acc[RowBlock][Vectors];
            VLM_UNROLL
            for (int r = 0; r < RowBlock; ++r)
                VLM_UNROLL
                for (int v = 0; v < Vectors; ++v)
                    acc[r][v] = splat<V> (0.0);

            const double* x = blockStart + i;
            const double* p = pt + k0;
            for (int l = 0; l < kTaps; ++l, --x, p += kRows)
            {
                V xv[Vectors];
                VLM_UNROLL
                for (int v = 0; v < Vectors; ++v)
                    xv[v] = load<V> (x + W * v);
                VLM_UNROLL
                for (int r = 0; r < RowBlock; ++r)
                {
                    const V c = splat<V> (p[r]);
                    VLM_UNROLL
                    for (int v = 0; v < Vectors; ++v)
                        acc[r][v] = acc[r][v] + c * xv[v];
                }
            }

            VLM_UNROLL
            for (int r = 0; r < RowBlock; ++r)
                VLM_UNROLL
                for (int v = 0; v < Vectors; ++v)
                    store (coefficients + (k0 + r) * kStride + i + W * v, acc[r][v]);
        }
    }
}

/** The start of each search: the best of t = 0, 0.25, 0.5, 0.75 (later points win
    only when strictly greater). |P(0)| is |coefficient 31| exactly. */
template <class V, int Vectors>
VLM_ALWAYS_INLINE void scanStartPoints (const double* coefficients, double* tStar, int paddedCount) noexcept
{
    constexpr int W = lanesOf<V>;
    static_assert (kLaneGroup % (W * Vectors) == 0);
    const V q1 = splat<V> (0.25), q2 = splat<V> (0.5), q3 = splat<V> (0.75);

    for (int i = 0; i < paddedCount; i += W * Vectors)
    {
        V p1[Vectors], p2[Vectors], p3[Vectors];
        VLM_UNROLL
        for (int v = 0; v < Vectors; ++v)
            p1[v] = p2[v] = p3[v] = load<V> (coefficients + i + W * v);

        for (int k = 1; k < kRows; ++k)
        {
            const double* row = coefficients + k * kStride + i;
            VLM_UNROLL
            for (int v = 0; v < Vectors; ++v)
            {
                const V c = load<V> (row + W * v);
                p1[v] = p1[v] * q1 + c;
                p2[v] = p2[v] * q2 + c;
                p3[v] = p3[v] * q3 + c;
            }
        }

        VLM_UNROLL
        for (int v = 0; v < Vectors; ++v)
        {
            V best = absOf (load<V> (coefficients + kDegree * kStride + i + W * v));
            V t = splat<V> (0.0);
            const V m1 = absOf (p1[v]);
            const MaskOf<V> g1 = m1 > best;
            best = select<V> (g1, m1, best);
            t = select<V> (g1, q1, t);
            const V m2 = absOf (p2[v]);
            const MaskOf<V> g2 = m2 > best;
            best = select<V> (g2, m2, best);
            t = select<V> (g2, q2, t);
            const MaskOf<V> g3 = absOf (p3[v]) > best;
            t = select<V> (g3, q3, t);
            store (tStar + i + W * v, t);
        }
    }
}

/** Ternary searches of |P| over [lower, upper], one per lane, all in step. */
template <class V, int Groups>
VLM_ALWAYS_INLINE void ternarySearch (const double* coefficients, const double* lower, const double* upper,
                                      double* foundT, double* found, int paddedCount) noexcept
{
    constexpr int W = lanesOf<V>;
    static_assert (kLaneGroup % (W * Groups) == 0);
    const V three = splat<V> (3.0), two = splat<V> (2.0);

    for (int i = 0; i < paddedCount; i += W * Groups)
    {
        V a[Groups], b[Groups];
        VLM_UNROLL
        for (int g = 0; g < Groups; ++g)
        {
            a[g] = load<V> (lower + i + W * g);
            b[g] = load<V> (upper + i + W * g);
        }

        for (int round = 0; round < CanonicalTruePeakObserver::searchRounds; ++round)
        {
            V x1[Groups], x2[Groups], p1[Groups], p2[Groups];
            VLM_UNROLL
            for (int g = 0; g < Groups; ++g)
            {
                const V third = (b[g] - a[g]) / three;
                x1[g] = a[g] + third;
                x2[g] = b[g] - third;
                p1[g] = p2[g] = load<V> (coefficients + i + W * g);
            }

            for (int k = 1; k < kRows; ++k)
            {
                const double* row = coefficients + k * kStride + i;
                VLM_UNROLL
                for (int g = 0; g < Groups; ++g)
                {
                    const V c = load<V> (row + W * g);
                    p1[g] = p1[g] * x1[g] + c;
                    p2[g] = p2[g] * x2[g] + c;
                }
            }

            VLM_UNROLL
            for (int g = 0; g < Groups; ++g)
            {
                const MaskOf<V> later = absOf (p2[g]) > absOf (p1[g]);
                a[g] = select<V> (later, x1[g], a[g]);
                b[g] = select<V> (later, b[g], x2[g]);
            }
        }

        V t[Groups], p[Groups];
        VLM_UNROLL
        for (int g = 0; g < Groups; ++g)
        {
            t[g] = (a[g] + b[g]) / two;
            p[g] = load<V> (coefficients + i + W * g);
        }
        for (int k = 1; k < kRows; ++k)
        {
            const double* row = coefficients + k * kStride + i;
            VLM_UNROLL
            for (int g = 0; g < Groups; ++g)
                p[g] = p[g] * t[g] + load<V> (row + W * g);
        }
        VLM_UNROLL
        for (int g = 0; g < Groups; ++g)
        {
            store (foundT + i + W * g, t[g]);
            store (found + i + W * g, absOf (p[g]));
        }
    }
}

// The same kernels compiled twice: for the x86-64 baseline (SSE2) and for AVX.
// Blocking: four rows by two vectors in the matrix product; four lane vectors
// searched in step, enough independent Horner chains to hide their latency.
void frontBaseline (CanonicalTruePeakObserver::Work& w, int paddedCount) noexcept
{
    matrixProduct<v2d, 4, 2> (&w.coef[0][0], w.x + kKept, paddedCount);
    scanStartPoints<v2d, 2> (&w.coef[0][0], w.tStar, paddedCount);
}

void searchBaseline (const double* coefficients, const double* lower, const double* upper,
                     double* foundT, double* found, int paddedCount) noexcept
{
    ternarySearch<v2d, 4> (coefficients, lower, upper, foundT, found, paddedCount);
}

#if defined(__x86_64__) || defined(__i386__)
 #define VLM_HAVE_AVX_PATH 1
__attribute__ ((target ("avx"))) void frontAvx (CanonicalTruePeakObserver::Work& w, int paddedCount) noexcept
{
    matrixProduct<v4d, 4, 2> (&w.coef[0][0], w.x + kKept, paddedCount);
    scanStartPoints<v4d, 2> (&w.coef[0][0], w.tStar, paddedCount);
}

__attribute__ ((target ("avx"))) void searchAvx (const double* coefficients, const double* lower, const double* upper,
                                                double* foundT, double* found, int paddedCount) noexcept
{
    ternarySearch<v4d, 4> (coefficients, lower, upper, foundT, found, paddedCount);
}

bool processorHasAvx() noexcept
{
    static const bool has = __builtin_cpu_supports ("avx");
    return has;
}
#else
 #define VLM_HAVE_AVX_PATH 0
#endif

struct Kernels
{
    void (*front) (CanonicalTruePeakObserver::Work&, int) noexcept;
    void (*search) (const double*, const double*, const double*, double*, double*, int) noexcept;
};

std::atomic<int> requestedPath { int (detail::VectorPath::automatic) };

detail::VectorPath resolvePath (detail::VectorPath requested) noexcept
{
#if VLM_HAVE_AVX_PATH
    if (requested != detail::VectorPath::baseline && processorHasAvx())
        return detail::VectorPath::avx;
#else
    (void) requested;
#endif
    return detail::VectorPath::baseline;
}

Kernels currentKernels() noexcept
{
#if VLM_HAVE_AVX_PATH
    if (resolvePath (detail::VectorPath (requestedPath.load (std::memory_order_relaxed))) == detail::VectorPath::avx)
        return { frontAvx, searchAvx };
#endif
    return { frontBaseline, searchBaseline };
}

int roundUpToLaneGroup (int n) noexcept { return (n + kLaneGroup - 1) / kLaneGroup * kLaneGroup; }
} // namespace

//==============================================================================
namespace detail
{
const double* CanonicalTruePeakPolyTable::data() const noexcept
{
    static const std::array<double, kRows * kTaps> table = buildPolyTable();
    return table.data();
}

VectorPath setCanonicalTruePeakVectorPath (VectorPath path) noexcept
{
    requestedPath.store (int (path), std::memory_order_relaxed);
    return resolvePath (path);
}
} // namespace detail

//==============================================================================
CanonicalTruePeakObserver::CanonicalTruePeakObserver() noexcept
{
    transposedPolyTable();   // builds both tables before any analysis
    reset();
}

void CanonicalTruePeakObserver::reset() noexcept
{
    std::fill (std::begin (work.x), std::end (work.x), 0.0);
    std::fill (std::begin (newest), std::end (newest), 0.0);
    fill = 0;
}

double CanonicalTruePeakObserver::getHistory (int index) const noexcept
{
    if (index < 0 || index >= historyLength)
        return 0.0;
    return work.x[kKept - 1 - index];
}

double CanonicalTruePeakObserver::evaluate (double t) const noexcept
{
    double p = newest[0];
    for (int k = 1; k < numCoefficients; ++k)
        p = p * t + newest[k];
    return p;
}

void CanonicalTruePeakObserver::refine (double a, double b, double& t, double& value) const noexcept
{
    for (int round = 0; round < searchRounds; ++round)
    {
        const double third = (b - a) / 3.0;
        if (std::abs (evaluate (b - third)) > std::abs (evaluate (a + third)))
            a = a + third;
        else
            b = b - third;
    }
    t = (a + b) / 2.0;
    value = std::abs (evaluate (t));
}

void CanonicalTruePeakObserver::process (const float* samples, int numSamples, double* truePeaks) noexcept
{
    while (numSamples > 0)
    {
        const int n = std::min (numSamples, blockLength);
        processBlock (samples, n, truePeaks);
        samples += n;
        truePeaks += n;
        numSamples -= n;
    }
}

void CanonicalTruePeakObserver::processBlock (const float* samples, int n, double* truePeaks) noexcept
{
    const int padded = roundUpToLaneGroup (n);
    double* block = work.x + kKept;

    for (int i = 0; i < n; ++i)
    {
        const double s = samples[i];
        block[i] = std::isfinite (s) ? std::clamp (s, -kInputLimit, kInputLimit) : 0.0;
    }
    std::fill (block + n, block + padded, 0.0);

    const Kernels kernels = currentKernels();
    kernels.front (work, padded);

    // First search of every sample around its best start point; a second one over
    // [0.75, 1] where that point was 0 (the peak may sit at either end).
    int second = 0;
    for (int i = 0; i < padded; ++i)
    {
        const double ts = work.tStar[i];
        work.lower[i] = std::max (0.0, ts - 0.25);
        work.upper[i] = std::min (1.0, ts + 0.25);
        if (ts == 0.0 && i < n)
            work.sampleOfSearch[second++] = i;
    }

    kernels.search (&work.coef[0][0], work.lower, work.upper, work.foundT, work.found, padded);

    if (second > 0)
    {
        const int paddedSecond = roundUpToLaneGroup (second);
        for (int k = 0; k < numCoefficients; ++k)
        {
            const double* from = work.coef[k];
            double* to = work.gathered[k];
            for (int j = 0; j < second; ++j)
                to[j] = from[work.sampleOfSearch[j]];
            std::fill (to + second, to + paddedSecond, 0.0);
        }
        std::fill (work.lower2, work.lower2 + paddedSecond, 0.75);
        std::fill (work.upper2, work.upper2 + paddedSecond, 1.0);

        kernels.search (&work.gathered[0][0], work.lower2, work.upper2, work.foundT2, work.found2, paddedSecond);
    }

    for (int i = 0; i < n; ++i)
        truePeaks[i] = work.found[i];
    for (int j = 0; j < second; ++j)
    {
        double& v = truePeaks[work.sampleOfSearch[j]];
        v = work.found2[j] > v ? work.found2[j] : v;   // the first search wins a tie
    }

    for (int k = 0; k < numCoefficients; ++k)
        newest[k] = work.coef[k][n - 1];

    // Keep the last 96 samples before the next block.
    std::memmove (work.x, work.x + n, sizeof (double) * kKept);
    fill = std::min (fill + n, historyLength);
}
} // namespace quillmar::dsp
