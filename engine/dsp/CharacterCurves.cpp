#include "engine/dsp/CharacterCurves.h"

#include <algorithm>
#include <cmath>

// The vector path uses GCC/Clang vector extensions besides the intrinsics.
#if defined(__SSE2__) && defined(__GNUC__)
 #include <immintrin.h>
 #define VELMORA_CHARACTER_SSE2 1
#else
 #define VELMORA_CHARACTER_SSE2 0
#endif

// The curves are defined in plain single precision: a fused multiply-add would
// change their results.
#if defined(__clang__)
 #pragma STDC FP_CONTRACT OFF
#endif

// The four-lane double kernels are always inlined into AVX2 functions; the note
// about their ABI without AVX does not apply.
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace velmora::dsp
{
namespace
{
const float kSoftKnee = 0.65f;
const float kSoftRange = 1.0f - 0.65f;   // 0.35000002

// The normalisers of Warm and Vintage are tanh values. Each path takes them from
// the same tanh that its curve uses, so that Warm and Vintage reach exactly 1 at
// t = 1 and Vintage is exactly 0 at t = 0. Vintage's are taken at the float
// arguments its curve forms for t = 0 and t = 1.
struct CurveConstants
{
    float warmNormPos, warmNormNeg, vintageG0, vintageG1;
};

template <typename Tanh>
CurveConstants makeCurveConstants (Tanh&& tanhOf)
{
    return { tanhOf (1.6f * 1.0f), tanhOf (1.15f * 1.0f),
             tanhOf ((0.07f + 0.0f) * 1.35f), tanhOf ((0.07f + 1.0f) * 1.35f) };
}

// Evaluated at run time by the library, as the per-sample curve's calls are (the
// compiler would fold a constant argument with a differently rounded tanh).
float libraryTanh (float x)
{
    volatile float v = x;
    return std::tanh (static_cast<float> (v));
}

const CurveConstants kPlain = makeCurveConstants (libraryTanh);
} // namespace

CharacterCoefficients makeCharacterCoefficients (double sampleRate, int oversamplingIndex) noexcept
{
    const int index = std::clamp (oversamplingIndex, 0, 3);
    CharacterCoefficients k;
    k.oversampledRate = static_cast<float> (sampleRate) * static_cast<float> (1 << index);
    const float fsOS = k.oversampledRate;
    k.warmEnvelopeCoeff = 1.0f - std::exp (-1382.3008f / fsOS);
    k.punchFastCoeff = 1.0f - std::exp (-1.0f / (0.03f * fsOS));
    k.punchSlowCoeff = 1.0f - std::exp (-1.0f / (0.5f * fsOS));
    k.punchSmoothCoeff = 1.0f - std::exp (-18849.557f / fsOS);
    k.vintageDriftRate = -0.1f / (fsOS / 44100.0f);
    return k;
}

//==============================================================================
float applyCharacter (float x, float c, int type, CharacterState& s, const CharacterCoefficients& k) noexcept
{
    if (type == characterClean || c <= 0.0f)
        return x;

    const float t = x / c;
    float y = t;

    switch (type)
    {
        case characterSoft:
        {
            const float at = std::abs (t);
            if (at > kSoftKnee)
            {
                const float m = kSoftKnee + kSoftRange * std::tanh ((at - kSoftKnee) / kSoftRange);
                y = t >= 0.0f ? m : -m;
            }
            break;
        }

        case characterWarm:
        {
            float f, sg;
            if (t >= 0.0f)
            {
                f = std::tanh (1.6f * t) / kPlain.warmNormPos;
                sg = 1.0f;
            }
            else
            {
                f = std::tanh (1.15f * t) / kPlain.warmNormNeg;
                sg = -1.0f;
            }
            s.warmEnvelope = s.warmEnvelope + (std::abs (f) - s.warmEnvelope) * k.warmEnvelopeCoeff;
            y = f + sg * std::min (std::max (0.0f, 1.0f - std::abs (f)),
                                   0.25f * std::min (std::abs (t), 1.0f) * s.warmEnvelope);
            break;
        }

        case characterPunchy:
        {
            const float q = t * t;
            s.punchFast = s.punchFast + (q - s.punchFast) * k.punchFastCoeff;
            s.punchSlow = s.punchSlow + (q - s.punchSlow) * k.punchSlowCoeff;
            float w = ((10.0f * std::log10 ((s.punchFast + 1e-12f) / (s.punchSlow + 1e-12f))) - 1.5f) / 6.0f;
            w = w < 0.0f ? 0.0f : std::min (1.0f, w);

            float sc;
            if (std::abs (t) >= 1.4142135f)
                sc = t >= 0.0f ? 0.94280905f : -0.94280905f;
            else
                sc = t * (1.0f + q / -6.0f);

            float hc;
            if (t >= 0.0f)
                hc = t >= 0.8563488f ? 0.5708992f : t * (1.0f + q / -2.2f);
            else
                hc = std::abs (t) >= 0.7302967f ? -0.4868645f : t * (1.0f + q / -1.6f);

            const float y0 = sc + (hc - sc) * w;
            s.punchSmooth = s.punchSmooth + (y0 - s.punchSmooth) * k.punchSmoothCoeff;
            const float tr = 0.35f * w * (y0 - s.punchSmooth);
            const float room = std::max (0.0f, 1.0f - std::abs (y0));
            y = y0 + (tr < -room ? -room : std::min (room, tr));
            break;
        }

        case characterVintage:
        {
            const float v = (std::tanh ((0.07f + t) * 1.35f) - kPlain.vintageG0) / (kPlain.vintageG1 - kPlain.vintageG0);
            const float a = std::min (std::abs (t), 1.0f);
            const float fc = -10000.0f * a + 16000.0f;
            const float kf = std::exp (fc * -6.2831855f / k.oversampledRate);
            s.vintageLowpass = s.vintageLowpass + (v - s.vintageLowpass) * (1.0f - kf);

            const int e = (s.vintageToggle ^ 1) & 1;
            float u = 0.05f * v + s.vintageDrift[e];
            u = u * u * u * k.vintageDriftRate + u;
            s.vintageDrift[e] = std::sin (u < -1.0f ? -1.0f : std::min (1.0f, u));

            const float h = (1.0f - std::abs (v)) * 1.3e-4f;
            for (float& drift : s.vintageDrift)
            {
                if (drift > h)
                    drift -= h;
                else if (drift < -h)
                    drift += h;
            }

            const float y1 = v + 0.3f * a * (s.vintageLowpass - v);
            s.vintageToggle = static_cast<std::uint8_t> (e);
            const float d = a * ((s.vintageDrift[0] + s.vintageDrift[1]) * 0.08f);
            const float room = std::max (0.0f, 1.0f - std::abs (y1));
            const float sg = t >= 0.0f ? 1.0f : -1.0f;
            y = y1 + sg * std::min (room, std::abs (d));
            break;
        }

        default:
            break;
    }

    return clampToCeiling (y * c, c);
}

//==============================================================================
#if VELMORA_CHARACTER_SSE2
namespace
{
using F4 = __m128;

constexpr int kChunk = 64;   // even and a multiple of 4

inline F4 f4 (float v) noexcept { return _mm_set1_ps (v); }
inline F4 select (F4 mask, F4 a, F4 b) noexcept { return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b)); }
inline F4 absF (F4 x) noexcept { return _mm_andnot_ps (_mm_set1_ps (-0.0f), x); }
inline F4 negF (F4 x) noexcept { return _mm_xor_ps (_mm_set1_ps (-0.0f), x); }
// std::min (a, b) and std::max (a, b), operand order included.
inline F4 stdMin (F4 a, F4 b) noexcept { return _mm_min_ps (b, a); }
inline F4 stdMax (F4 a, F4 b) noexcept { return _mm_max_ps (b, a); }
inline F4 clampC (F4 x, F4 c, F4 negC) noexcept { return select (_mm_cmplt_ps (x, negC), negC, _mm_min_ps (x, c)); }

//------------------------------------------------------------------------------
// Transcendentals of float arguments, evaluated in double precision and rounded
// once to float: the result is the correctly rounded value in all but
// vanishingly rare cases, so it agrees with a good libm to within an ulp. They
// are written once over the compiler's generic vectors, for two lanes (SSE2)
// and four (AVX2, chosen at run time); both give identical results.
#if defined(__GNUC__)
 #define VELMORA_ALWAYS_INLINE inline __attribute__ ((always_inline))
#else
 #define VELMORA_ALWAYS_INLINE inline
#endif

typedef double D2 __attribute__ ((vector_size (16)));
typedef double D4 __attribute__ ((vector_size (32)));
typedef long long I2 __attribute__ ((vector_size (16)));
typedef long long I4 __attribute__ ((vector_size (32)));
template <typename V> struct IntVec;
template <> struct IntVec<D2> { using type = I2; };
template <> struct IntVec<D4> { using type = I4; };

// The helpers pass vectors by reference only: a four-lane vector passed or
// returned by value would need the AVX calling convention outside AVX code.

// y clamped to lo..hi, lane by lane.
template <typename V>
VELMORA_ALWAYS_INLINE void clampLanes (V& y, double lo, double hi) noexcept
{
    using I = typename IntVec<V>::type;
    const V vlo = V {} + lo, vhi = V {} + hi;
    const I below = (I) (y < vlo), above = (I) (y > vhi);
    y = (V) (((I) y & ~(below | above)) | ((I) vlo & below) | ((I) vhi & above));
}

// e^y = scale x (1 + p) for |y| <= 700.
template <typename V>
VELMORA_ALWAYS_INLINE void expSplit (const V& y, V& p, V& scale) noexcept
{
    using I = typename IntVec<V>::type;
    const V shifter = V {} + 6755399441055744.0;   // 1.5 x 2^52: adding it rounds to an integer
    const V kShifted = y * 1.4426950408889634 + shifter;
    const V k = kShifted - shifter;
    const V r = (y - k * 6.93147180369123816490e-01) - k * 1.90821492927058770002e-10;

    // Taylor series of e^r - 1 up to r^11 (about 1e-14 relative for |r| <= ln2 / 2),
    // in Estrin's form for a short dependency chain.
    const V r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
    const V a0 = 1.0 + r * (1.0 / 2.0), a1 = 1.0 / 6.0 + r * (1.0 / 24.0), a2 = 1.0 / 120.0 + r * (1.0 / 720.0);
    const V a3 = 1.0 / 5040.0 + r * (1.0 / 40320.0), a4 = 1.0 / 362880.0 + r * (1.0 / 3628800.0);
    const V b0 = a0 + a1 * r2, b1 = a2 + a3 * r2, b2 = a4 + r2 * (1.0 / 39916800.0);
    p = ((b0 + b1 * r4) + b2 * r8) * r;

    // The shifted value's low bits hold k; move k + 1023 into the exponent field.
    scale = (V) (((I) kShifted + 1023) << 52);
}

template <typename V>
VELMORA_ALWAYS_INLINE void tanhV (V& x) noexcept
{
    using I = typename IntVec<V>::type;
    const I signBit = I {} + (long long) (1ULL << 63);
    const V ax = (V) ((I) x & ~signBit);
    V y = ax + ax;
    clampLanes (y, 0.0, 40.0);
    V p, s;
    expSplit (y, p, s);
    const V em = s * p + (s - 1.0);   // e^y - 1 without cancellation (s = 1 for small y)
    const V th = em / (em + 2.0);
    x = (V) ((I) th | ((I) x & signBit));
}

template <typename V>
VELMORA_ALWAYS_INLINE void expV (V& x) noexcept
{
    V y = x;
    clampLanes (y, -700.0, 700.0);
    V p, s;
    expSplit (y, p, s);
    x = s + s * p;
}

// sin for |u| <= 1: odd Taylor polynomial to u^15 (error below 3e-15), in
// Estrin's form because it sits on a serial recursion.
template <typename V>
VELMORA_ALWAYS_INLINE void sinUnitV (V& u) noexcept
{
    const V s = u * u, s2 = s * s, s4 = s2 * s2;
    const V p01 = 1.0 + s * (-1.0 / 6.0), p23 = 1.0 / 120.0 + s * (-1.0 / 5040.0);
    const V p45 = 1.0 / 362880.0 + s * (-1.0 / 39916800.0), p67 = 1.0 / 6227020800.0 + s * (-1.0 / 1307674368000.0);
    u = u * ((p01 + p23 * s2) + (p45 + p67 * s2) * s4);
}

// log10 of m x 2^e, m in [sqrt(1/2), sqrt(2)], through ln m = 2 atanh ((m-1)/(m+1)).
// The result replaces m.
template <typename V>
VELMORA_ALWAYS_INLINE void log10V (V& m, const V& e) noexcept
{
    const V s = (m - 1.0) / (m + 1.0);
    const V z = s * s;   // <= 0.0295, so ten terms reach double precision
    const V z2 = z * z, z4 = z2 * z2;
    const V a0 = 1.0 + z * (1.0 / 3.0), a1 = 1.0 / 5.0 + z * (1.0 / 7.0), a2 = 1.0 / 9.0 + z * (1.0 / 11.0);
    const V a3 = 1.0 / 13.0 + z * (1.0 / 15.0), a4 = 1.0 / 17.0 + z * (1.0 / 19.0);
    const V q = ((a0 + a1 * z2) + (a2 + a3 * z2) * z4) + a4 * (z4 * z4);
    m = (e * 0.69314718055994530942 + (s + s) * q) * 0.43429448190325182765;
}

// Splits positive normal floats into m in [sqrt(1/2), sqrt(2)] and an exponent.
inline void splitFloat (F4 x, F4& m, __m128i& e) noexcept
{
    const __m128i bits = _mm_castps_si128 (x);
    e = _mm_sub_epi32 (_mm_srli_epi32 (bits, 23), _mm_set1_epi32 (127));
    m = _mm_castsi128_ps (_mm_or_si128 (_mm_and_si128 (bits, _mm_set1_epi32 (0x007fffff)),
                                        _mm_set1_epi32 (0x3f800000)));
    const F4 big = _mm_cmpgt_ps (m, f4 (1.41421356f));
    m = select (big, _mm_mul_ps (m, f4 (0.5f)), m);
    e = _mm_sub_epi32 (e, _mm_castps_si128 (big));
}

template <typename Fn>
VELMORA_ALWAYS_INLINE F4 viaD2 (F4 x, Fn&& fn) noexcept
{
    D2 lo = (D2) _mm_cvtps_pd (x), hi = (D2) _mm_cvtps_pd (_mm_movehl_ps (x, x));
    fn (lo);
    fn (hi);
    return _mm_movelh_ps (_mm_cvtpd_ps ((__m128d) lo), _mm_cvtpd_ps ((__m128d) hi));
}

inline F4 sinUnitF (F4 x) noexcept { return viaD2 (x, [] (D2& v) { sinUnitV (v); }); }

// In-place kernels over 16-byte aligned arrays whose length is a multiple of 4.
void tanhArraySse2 (float* p, int n) noexcept
{
    for (int i = 0; i < n; i += 4)
        _mm_store_ps (p + i, viaD2 (_mm_load_ps (p + i), [] (D2& v) { tanhV (v); }));
}

void expArraySse2 (float* p, int n) noexcept
{
    for (int i = 0; i < n; i += 4)
        _mm_store_ps (p + i, viaD2 (_mm_load_ps (p + i), [] (D2& v) { expV (v); }));
}

void log10ArraySse2 (float* p, int n) noexcept
{
    for (int i = 0; i < n; i += 4)
    {
        F4 m;
        __m128i e;
        splitFloat (_mm_load_ps (p + i), m, e);
        D2 lo = (D2) _mm_cvtps_pd (m), hi = (D2) _mm_cvtps_pd (_mm_movehl_ps (m, m));
        log10V (lo, (D2) _mm_cvtepi32_pd (e));
        log10V (hi, (D2) _mm_cvtepi32_pd (_mm_shuffle_epi32 (e, _MM_SHUFFLE (3, 2, 3, 2))));
        _mm_store_ps (p + i, _mm_movelh_ps (_mm_cvtpd_ps ((__m128d) lo), _mm_cvtpd_ps ((__m128d) hi)));
    }
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
 #define VELMORA_CHARACTER_AVX2 1
__attribute__ ((target ("avx2"))) void tanhArrayAvx2 (float* p, int n) noexcept
{
    for (int i = 0; i < n; i += 4)
    {
        D4 v = (D4) _mm256_cvtps_pd (_mm_load_ps (p + i));
        tanhV (v);
        _mm_store_ps (p + i, _mm256_cvtpd_ps ((__m256d) v));
    }
}

__attribute__ ((target ("avx2"))) void expArrayAvx2 (float* p, int n) noexcept
{
    for (int i = 0; i < n; i += 4)
    {
        D4 v = (D4) _mm256_cvtps_pd (_mm_load_ps (p + i));
        expV (v);
        _mm_store_ps (p + i, _mm256_cvtpd_ps ((__m256d) v));
    }
}

__attribute__ ((target ("avx2"))) void log10ArrayAvx2 (float* p, int n) noexcept
{
    for (int i = 0; i < n; i += 4)
    {
        F4 m;
        __m128i e;
        splitFloat (_mm_load_ps (p + i), m, e);
        D4 v = (D4) _mm256_cvtps_pd (m);
        log10V (v, (D4) _mm256_cvtepi32_pd (e));
        _mm_store_ps (p + i, _mm256_cvtpd_ps ((__m256d) v));
    }
}
#else
 #define VELMORA_CHARACTER_AVX2 0
#endif

struct ArrayKernels
{
    void (*tanh) (float*, int) noexcept;
    void (*exp) (float*, int) noexcept;
    void (*log10) (float*, int) noexcept;
};

constexpr ArrayKernels kSse2Kernels { tanhArraySse2, expArraySse2, log10ArraySse2 };

bool cpuHasAvx2() noexcept
{
#if VELMORA_CHARACTER_AVX2
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
#else
    return false;
#endif
}

const bool kHaveAvx2 = cpuHasAvx2();

ArrayKernels pickKernels (bool wide) noexcept
{
#if VELMORA_CHARACTER_AVX2
    if (wide && kHaveAvx2)
        return { tanhArrayAvx2, expArrayAvx2, log10ArrayAvx2 };
#endif
    (void) wide;
    return kSse2Kernels;
}

// Chosen once at load time; only tests switch it (never while audio runs).
ArrayKernels gKernels = pickKernels (true);

float tanhScalar (float x) noexcept
{
    alignas (16) float v[4] = { x, 0.0f, 0.0f, 0.0f };
    tanhArraySse2 (v, 4);
    return v[0];
}

const CurveConstants kBlock = makeCurveConstants (tanhScalar);

//------------------------------------------------------------------------------
// One chunk of both channels. x holds the clamped input, y receives the curve's
// output (already y x c clamped to +-c); tmp are scratch arrays. Lanes past len up
// to the next multiple of 4 are padding: computed, never stored.
struct Scratch
{
    alignas (16) float x[2][kChunk];
    alignas (16) float y[2][kChunk];
    alignas (16) float tmp[6][2][kChunk];
    alignas (16) float pairA[2 * kChunk + 4];   // left/right interleaved
    alignas (16) float pairB[2 * kChunk + 4];
};

struct ChunkContext
{
    Scratch& s;
    int len;
    int padded;
    float c;
    const CharacterCoefficients& k;
    CharacterState* state[2];
};

inline void finishCurve (ChunkContext& cx, int ch, int j, F4 y) noexcept
{
    const F4 cv = f4 (cx.c);
    _mm_store_ps (cx.s.y[ch] + j, clampC (_mm_mul_ps (y, cv), cv, negF (cv)));
}

void identityChunk (ChunkContext& cx) noexcept
{
    const F4 cv = f4 (cx.c);
    for (int ch = 0; ch < 2; ++ch)
        for (int j = 0; j < cx.padded; j += 4)
            finishCurve (cx, ch, j, _mm_div_ps (_mm_load_ps (cx.s.x[ch] + j), cv));
}

void softChunk (ChunkContext& cx) noexcept
{
    auto& s = cx.s;
    auto& tArr = s.tmp[0];
    auto& thArr = s.tmp[1];
    const F4 cv = f4 (cx.c), knee = f4 (kSoftKnee), range = f4 (kSoftRange);

    int bent = 0;
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int j = 0; j < cx.padded; j += 4)
        {
            const F4 t = _mm_div_ps (_mm_load_ps (s.x[ch] + j), cv);
            const F4 at = absF (t);
            _mm_store_ps (tArr[ch] + j, t);
            _mm_store_ps (thArr[ch] + j, _mm_div_ps (_mm_sub_ps (at, knee), range));
            bent |= _mm_movemask_ps (_mm_cmpgt_ps (at, knee));
        }
    }

    if (bent != 0)   // quiet chunks stay on the linear part and need no tanh
    {
        gKernels.tanh (thArr[0], cx.padded);
        gKernels.tanh (thArr[1], cx.padded);
    }

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int j = 0; j < cx.padded; j += 4)
        {
            const F4 t = _mm_load_ps (tArr[ch] + j);
            const F4 linear = _mm_cmple_ps (absF (t), knee);
            const F4 m = _mm_add_ps (knee, _mm_mul_ps (range, _mm_load_ps (thArr[ch] + j)));
            finishCurve (cx, ch, j, select (linear, t, select (_mm_cmplt_ps (t, _mm_setzero_ps()), negF (m), m)));
        }
    }
}

void warmChunk (ChunkContext& cx) noexcept
{
    auto& s = cx.s;
    auto& fArr = s.tmp[0];
    auto& envArr = s.tmp[1];
    auto& tArr = s.tmp[2];
    const F4 cv = f4 (cx.c), zero = _mm_setzero_ps(), one = f4 (1.0f);

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int j = 0; j < cx.padded; j += 4)
        {
            const F4 t = _mm_div_ps (_mm_load_ps (s.x[ch] + j), cv);
            _mm_store_ps (tArr[ch] + j, t);
            _mm_store_ps (fArr[ch] + j, _mm_mul_ps (select (_mm_cmpge_ps (t, zero), f4 (1.6f), f4 (1.15f)), t));
        }
        gKernels.tanh (fArr[ch], cx.padded);
        for (int j = 0; j < cx.padded; j += 4)
        {
            const F4 pos = _mm_cmpge_ps (_mm_load_ps (tArr[ch] + j), zero);
            _mm_store_ps (fArr[ch] + j, _mm_div_ps (_mm_load_ps (fArr[ch] + j),
                                                    select (pos, f4 (kBlock.warmNormPos), f4 (kBlock.warmNormNeg))));
        }
    }

    const float coeff = cx.k.warmEnvelopeCoeff;
    float envL = cx.state[0]->warmEnvelope, envR = cx.state[1]->warmEnvelope;
    for (int j = 0; j < cx.len; ++j)
    {
        envL = envL + (std::abs (fArr[0][j]) - envL) * coeff;
        envR = envR + (std::abs (fArr[1][j]) - envR) * coeff;
        envArr[0][j] = envL;
        envArr[1][j] = envR;
    }
    for (int j = cx.len; j < cx.padded; ++j)
        envArr[0][j] = envArr[1][j] = 0.0f;
    cx.state[0]->warmEnvelope = envL;
    cx.state[1]->warmEnvelope = envR;

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int j = 0; j < cx.padded; j += 4)
        {
            const F4 t = _mm_load_ps (tArr[ch] + j);
            const F4 f = _mm_load_ps (fArr[ch] + j);
            const F4 room = stdMax (zero, _mm_sub_ps (one, absF (f)));
            const F4 body = _mm_mul_ps (_mm_mul_ps (f4 (0.25f), stdMin (absF (t), one)), _mm_load_ps (envArr[ch] + j));
            const F4 amount = stdMin (room, body);
            finishCurve (cx, ch, j, select (_mm_cmpge_ps (t, zero), _mm_add_ps (f, amount), _mm_sub_ps (f, amount)));
        }
    }
}

void punchyChunk (ChunkContext& cx) noexcept
{
    auto& s = cx.s;
    auto& tArr = s.tmp[0];
    auto& qArr = s.tmp[1];
    auto& fastArr = s.tmp[2];   // later the blended curve y0
    auto& slowArr = s.tmp[3];   // later the crest weight w
    auto& smoothArr = s.tmp[4];
    auto& logArr = s.tmp[5];
    const F4 cv = f4 (cx.c), zero = _mm_setzero_ps(), one = f4 (1.0f);

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int j = 0; j < cx.padded; j += 4)
        {
            const F4 t = _mm_div_ps (_mm_load_ps (s.x[ch] + j), cv);
            _mm_store_ps (tArr[ch] + j, t);
            _mm_store_ps (qArr[ch] + j, _mm_mul_ps (t, t));
        }
    }

    // The two mean squares of both channels run as four lanes of one recursion.
    {
        auto* L = cx.state[0];
        auto* R = cx.state[1];
        F4 ms = _mm_setr_ps (L->punchFast, L->punchSlow, R->punchFast, R->punchSlow);
        const F4 coeff = _mm_setr_ps (cx.k.punchFastCoeff, cx.k.punchSlowCoeff, cx.k.punchFastCoeff, cx.k.punchSlowCoeff);
        alignas (16) float out[4];
        for (int j = 0; j < cx.len; ++j)
        {
            const F4 q = _mm_setr_ps (qArr[0][j], qArr[0][j], qArr[1][j], qArr[1][j]);
            ms = _mm_add_ps (ms, _mm_mul_ps (_mm_sub_ps (q, ms), coeff));
            _mm_store_ps (out, ms);
            fastArr[0][j] = out[0];
            slowArr[0][j] = out[1];
            fastArr[1][j] = out[2];
            slowArr[1][j] = out[3];
        }
        _mm_store_ps (out, ms);
        L->punchFast = out[0];
        L->punchSlow = out[1];
        R->punchFast = out[2];
        R->punchSlow = out[3];
        for (int j = cx.len; j < cx.padded; ++j)
            fastArr[0][j] = fastArr[1][j] = slowArr[0][j] = slowArr[1][j] = 0.0f;
    }

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int j = 0; j < cx.padded; j += 4)
            _mm_store_ps (logArr[ch] + j, _mm_div_ps (_mm_add_ps (_mm_load_ps (fastArr[ch] + j), f4 (1e-12f)),
                                                      _mm_add_ps (_mm_load_ps (slowArr[ch] + j), f4 (1e-12f))));
        gKernels.log10 (logArr[ch], cx.padded);

        for (int j = 0; j < cx.padded; j += 4)
        {
            const F4 t = _mm_load_ps (tArr[ch] + j);
            const F4 q = _mm_load_ps (qArr[ch] + j);
            F4 w = _mm_div_ps (_mm_sub_ps (_mm_mul_ps (f4 (10.0f), _mm_load_ps (logArr[ch] + j)), f4 (1.5f)), f4 (6.0f));
            w = select (_mm_cmplt_ps (w, zero), zero, stdMin (one, w));

            const F4 at = absF (t);
            const F4 pos = _mm_cmpge_ps (t, zero);
            const F4 scCubic = _mm_mul_ps (t, _mm_add_ps (one, _mm_div_ps (q, f4 (-6.0f))));
            const F4 sc = select (_mm_cmpge_ps (at, f4 (1.4142135f)), select (pos, f4 (0.94280905f), f4 (-0.94280905f)), scCubic);
            const F4 hcPos = select (_mm_cmpge_ps (t, f4 (0.8563488f)), f4 (0.5708992f),
                                     _mm_mul_ps (t, _mm_add_ps (one, _mm_div_ps (q, f4 (-2.2f)))));
            const F4 hcNeg = select (_mm_cmpge_ps (at, f4 (0.7302967f)), f4 (-0.4868645f),
                                     _mm_mul_ps (t, _mm_add_ps (one, _mm_div_ps (q, f4 (-1.6f)))));
            const F4 hc = select (pos, hcPos, hcNeg);
            _mm_store_ps (fastArr[ch] + j, _mm_add_ps (sc, _mm_mul_ps (_mm_sub_ps (hc, sc), w)));
            _mm_store_ps (slowArr[ch] + j, w);
        }
    }

    auto& y0Arr = fastArr;
    auto& wArr = slowArr;
    {
        const float coeff = cx.k.punchSmoothCoeff;
        float smL = cx.state[0]->punchSmooth, smR = cx.state[1]->punchSmooth;
        for (int j = 0; j < cx.len; ++j)
        {
            smL = smL + (y0Arr[0][j] - smL) * coeff;
            smR = smR + (y0Arr[1][j] - smR) * coeff;
            smoothArr[0][j] = smL;
            smoothArr[1][j] = smR;
        }
        for (int j = cx.len; j < cx.padded; ++j)
            smoothArr[0][j] = smoothArr[1][j] = 0.0f;
        cx.state[0]->punchSmooth = smL;
        cx.state[1]->punchSmooth = smR;
    }

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int j = 0; j < cx.padded; j += 4)
        {
            const F4 y0 = _mm_load_ps (y0Arr[ch] + j);
            const F4 tr = _mm_mul_ps (_mm_mul_ps (f4 (0.35f), _mm_load_ps (wArr[ch] + j)),
                                      _mm_sub_ps (y0, _mm_load_ps (smoothArr[ch] + j)));
            const F4 room = stdMax (zero, _mm_sub_ps (one, absF (y0)));
            const F4 negRoom = negF (room);
            const F4 limited = select (_mm_cmplt_ps (tr, negRoom), negRoom, stdMin (room, tr));
            finishCurve (cx, ch, j, _mm_add_ps (y0, limited));
        }
    }
}

// Hysteresis of the drift values: above h decreased by h, below -h increased by h.
// h = 0 leaves a lane as it is.
inline F4 hysteresis (F4 x, F4 h) noexcept
{
    const F4 r = select (_mm_cmplt_ps (x, negF (h)), _mm_add_ps (x, h), x);
    return select (_mm_cmpgt_ps (x, h), _mm_sub_ps (x, h), r);
}

inline F4 driftStep (F4 driftPlusInput, F4 rate) noexcept
{
    F4 u = driftPlusInput;
    u = _mm_add_ps (_mm_mul_ps (_mm_mul_ps (_mm_mul_ps (u, u), u), rate), u);
    u = select (_mm_cmplt_ps (u, f4 (-1.0f)), f4 (-1.0f), _mm_min_ps (u, f4 (1.0f)));
    return sinUnitF (u);
}

void vintageChunk (ChunkContext& cx) noexcept
{
    auto& s = cx.s;
    auto& tArr = s.tmp[0];
    auto& vArr = s.tmp[1];      // first the tanh argument
    auto& aArr = s.tmp[2];
    auto& lpArr = s.tmp[3];     // first the exponent of kf, then 1 - kf, then the low-pass output
    float* inputPairs = s.pairA;  // 0.05 v, left/right interleaved; then the drift sums
    float* hPairs = s.pairB;      // hysteresis width h, left/right interleaved
    const F4 cv = f4 (cx.c), zero = _mm_setzero_ps(), one = f4 (1.0f);
    const F4 g0 = f4 (kBlock.vintageG0), gSpan = f4 (kBlock.vintageG1 - kBlock.vintageG0), fsOS = f4 (cx.k.oversampledRate);

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int j = 0; j < cx.padded; j += 4)
        {
            const F4 t = _mm_div_ps (_mm_load_ps (s.x[ch] + j), cv);
            const F4 a = stdMin (absF (t), one);
            const F4 fc = _mm_add_ps (_mm_mul_ps (f4 (-10000.0f), a), f4 (16000.0f));
            _mm_store_ps (tArr[ch] + j, t);
            _mm_store_ps (aArr[ch] + j, a);
            _mm_store_ps (vArr[ch] + j, _mm_mul_ps (_mm_add_ps (f4 (0.07f), t), f4 (1.35f)));
            _mm_store_ps (lpArr[ch] + j, _mm_div_ps (_mm_mul_ps (fc, f4 (-6.2831855f)), fsOS));
        }
        gKernels.tanh (vArr[ch], cx.padded);
        gKernels.exp (lpArr[ch], cx.padded);
    }

    for (int j = 0; j < cx.padded; j += 4)
    {
        F4 vv[2], hh[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            const F4 v = _mm_div_ps (_mm_sub_ps (_mm_load_ps (vArr[ch] + j), g0), gSpan);
            _mm_store_ps (vArr[ch] + j, v);
            _mm_store_ps (lpArr[ch] + j, _mm_sub_ps (one, _mm_load_ps (lpArr[ch] + j)));
            vv[ch] = _mm_mul_ps (f4 (0.05f), v);
            hh[ch] = _mm_mul_ps (_mm_sub_ps (one, absF (v)), f4 (1.3e-4f));
        }
        _mm_store_ps (inputPairs + 2 * j, _mm_unpacklo_ps (vv[0], vv[1]));
        _mm_store_ps (inputPairs + 2 * j + 4, _mm_unpackhi_ps (vv[0], vv[1]));
        _mm_store_ps (hPairs + 2 * j, _mm_unpacklo_ps (hh[0], hh[1]));
        _mm_store_ps (hPairs + 2 * j + 4, _mm_unpackhi_ps (hh[0], hh[1]));
    }
    // No hysteresis past the chunk (see below).
    for (int j = 2 * cx.len; j < 2 * cx.padded + 4; ++j)
        hPairs[j] = 0.0f;

    // Serial part. Each channel's two drift values form two independent chains,
    // x updated at even and y at odd samples of the chunk; between two updates a
    // chain sees two hysteresis steps. One step of the loop advances x by samples
    // n, n + 1 and y by samples n + 1, n + 2, in lanes [left x, right x, left y,
    // right y]; y runs one sample ahead, so it enters with sample n's hysteresis
    // already applied, and leaves after the last sample's (h is 0 past the chunk).
    CharacterState& L = *cx.state[0];
    CharacterState& R = *cx.state[1];
    const int toggleL = L.vintageToggle & 1, toggleR = R.vintageToggle & 1;
    F4 drift = _mm_setr_ps (L.vintageDrift[toggleL ^ 1], R.vintageDrift[toggleR ^ 1],
                            L.vintageDrift[toggleL], R.vintageDrift[toggleR]);
    drift = hysteresis (drift, _mm_movelh_ps (zero, _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (hPairs)))));
    const F4 rate = f4 (cx.k.vintageDriftRate);
    float lpL = L.vintageLowpass, lpR = R.vintageLowpass;

    int j = 0;
    for (; j + 1 < cx.len; j += 2)
    {
        const F4 updated = driftStep (_mm_add_ps (_mm_load_ps (inputPairs + 2 * j), drift), rate);
        const F4 once = hysteresis (updated, _mm_load_ps (hPairs + 2 * j));        // x: sample n, y: n + 1
        const F4 twice = hysteresis (once, _mm_loadu_ps (hPairs + 2 * j + 2));     // x: sample n + 1, y: n + 2
        // Sums at n: x after n + y before its update; at n + 1: x after n + 1 + y after n + 1.
        _mm_store_ps (inputPairs + 2 * j, _mm_add_ps (_mm_movelh_ps (once, twice), _mm_movehl_ps (once, drift)));
        drift = twice;

        lpL = lpL + (vArr[0][j] - lpL) * lpArr[0][j];
        lpR = lpR + (vArr[1][j] - lpR) * lpArr[1][j];
        lpArr[0][j] = lpL;
        lpArr[1][j] = lpR;
        lpL = lpL + (vArr[0][j + 1] - lpL) * lpArr[0][j + 1];
        lpR = lpR + (vArr[1][j + 1] - lpR) * lpArr[1][j + 1];
        lpArr[0][j + 1] = lpL;
        lpArr[1][j + 1] = lpR;
    }
    if (j < cx.len)
    {
        // Last sample of an odd chunk: only x updates; y already carries this sample's hysteresis.
        const F4 in = _mm_castpd_ps (_mm_load1_pd (reinterpret_cast<const double*> (inputPairs + 2 * j)));
        const F4 h = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (hPairs + 2 * j)));
        const F4 updated = driftStep (_mm_add_ps (in, drift), rate);
        drift = hysteresis (_mm_shuffle_ps (updated, drift, _MM_SHUFFLE (3, 2, 1, 0)), h);
        alignas (16) float sums[4];
        _mm_store_ps (sums, _mm_add_ps (drift, _mm_movehl_ps (drift, drift)));
        inputPairs[2 * j] = sums[0];
        inputPairs[2 * j + 1] = sums[1];
        drift = _mm_shuffle_ps (drift, drift, _MM_SHUFFLE (1, 0, 3, 2));   // y updates next

        lpL = lpL + (vArr[0][j] - lpL) * lpArr[0][j];
        lpR = lpR + (vArr[1][j] - lpR) * lpArr[1][j];
        lpArr[0][j] = lpL;
        lpArr[1][j] = lpR;
        ++j;
    }
    for (; j < cx.padded; ++j)
    {
        lpArr[0][j] = lpArr[1][j] = 0.0f;
        inputPairs[2 * j] = inputPairs[2 * j + 1] = 0.0f;
    }

    {
        const int newToggleL = toggleL ^ (cx.len & 1), newToggleR = toggleR ^ (cx.len & 1);
        alignas (16) float d[4];
        _mm_store_ps (d, drift);
        L.vintageDrift[newToggleL ^ 1] = d[0];
        R.vintageDrift[newToggleR ^ 1] = d[1];
        L.vintageDrift[newToggleL] = d[2];
        R.vintageDrift[newToggleR] = d[3];
        L.vintageToggle = static_cast<std::uint8_t> (newToggleL);
        R.vintageToggle = static_cast<std::uint8_t> (newToggleR);
        L.vintageLowpass = lpL;
        R.vintageLowpass = lpR;
    }

    for (int jj = 0; jj < cx.padded; jj += 4)
    {
        const F4 sums0 = _mm_load_ps (inputPairs + 2 * jj);
        const F4 sums1 = _mm_load_ps (inputPairs + 2 * jj + 4);
        const F4 sums[2] = { _mm_shuffle_ps (sums0, sums1, _MM_SHUFFLE (2, 0, 2, 0)),
                             _mm_shuffle_ps (sums0, sums1, _MM_SHUFFLE (3, 1, 3, 1)) };
        for (int ch = 0; ch < 2; ++ch)
        {
            const F4 t = _mm_load_ps (tArr[ch] + jj);
            const F4 v = _mm_load_ps (vArr[ch] + jj);
            const F4 a = _mm_load_ps (aArr[ch] + jj);
            const F4 y1 = _mm_add_ps (v, _mm_mul_ps (_mm_mul_ps (f4 (0.3f), a), _mm_sub_ps (_mm_load_ps (lpArr[ch] + jj), v)));
            const F4 d = _mm_mul_ps (a, _mm_mul_ps (sums[ch], f4 (0.08f)));
            const F4 room = stdMax (zero, _mm_sub_ps (one, absF (y1)));
            const F4 amount = stdMin (room, absF (d));
            finishCurve (cx, ch, jj, select (_mm_cmpge_ps (t, zero), _mm_add_ps (y1, amount), _mm_sub_ps (y1, amount)));
        }
    }
}

inline void loadClamped (const float* src, float* dst, int len, int padded, float c) noexcept
{
    const F4 cv = f4 (c), nc = f4 (-c);
    int j = 0;
    for (; j + 4 <= len; j += 4)
        _mm_store_ps (dst + j, clampC (_mm_loadu_ps (src + j), cv, nc));
    for (; j < len; ++j)
        dst[j] = clampToCeiling (src[j], c);
    for (; j < padded; ++j)
        dst[j] = 0.0f;
}
} // namespace
#endif

//==============================================================================
namespace detail
{
void useNarrowCharacterKernels (bool narrow) noexcept
{
#if VELMORA_CHARACTER_SSE2
    gKernels = pickKernels (! narrow);
#else
    (void) narrow;
#endif
}

bool wideCharacterKernelsAvailable() noexcept
{
#if VELMORA_CHARACTER_SSE2
    return kHaveAvx2;
#else
    return false;
#endif
}
} // namespace detail

void clampBlockToCeiling (float* samples, int numSamples, float c) noexcept
{
    if (samples == nullptr)
        return;
    int i = 0;
#if VELMORA_CHARACTER_SSE2
    const F4 cv = f4 (c), nc = f4 (-c);
    for (; i + 4 <= numSamples; i += 4)
        _mm_storeu_ps (samples + i, clampC (_mm_loadu_ps (samples + i), cv, nc));
#endif
    for (; i < numSamples; ++i)
        samples[i] = clampToCeiling (samples[i], c);
}

void processCharacter (float* left, float* right, int numSamples, float c, int type, float mix,
                       const CharacterCoefficients& k, CharacterState& leftState, CharacterState& rightState) noexcept
{
    if (numSamples <= 0 || left == nullptr || right == nullptr)
        return;

    if (mix < kCharacterMixThreshold)
    {
        clampBlockToCeiling (left, numSamples, c);
        clampBlockToCeiling (right, numSamples, c);
        return;
    }

#if VELMORA_CHARACTER_SSE2
    float* io[2] = { left, right };
    Scratch scratch;
    const F4 mv = f4 (mix);

    for (int start = 0; start < numSamples; start += kChunk)
    {
        const int len = std::min (kChunk, numSamples - start);
        const int padded = (len + 3) & ~3;
        for (int ch = 0; ch < 2; ++ch)
            loadClamped (io[ch] + start, scratch.x[ch], len, padded, c);

        ChunkContext cx { scratch, len, padded, c, k, { &leftState, &rightState } };
        const bool passThrough = (type == characterClean || c <= 0.0f);
        if (! passThrough)
        {
            switch (type)
            {
                case characterSoft:    softChunk (cx); break;
                case characterWarm:    warmChunk (cx); break;
                case characterPunchy:  punchyChunk (cx); break;
                case characterVintage: vintageChunk (cx); break;
                default:               identityChunk (cx); break;
            }
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            const float* x = scratch.x[ch];
            const float* y = passThrough ? x : scratch.y[ch];
            float* out = io[ch] + start;
            int j = 0;
            for (; j + 4 <= len; j += 4)
            {
                const F4 xv = _mm_load_ps (x + j);
                _mm_storeu_ps (out + j, _mm_add_ps (xv, _mm_mul_ps (mv, _mm_sub_ps (_mm_load_ps (y + j), xv))));
            }
            for (; j < len; ++j)
                out[j] = x[j] + mix * (y[j] - x[j]);
        }
    }
#else
    for (int j = 0; j < numSamples; ++j)
    {
        const float xL = clampToCeiling (left[j], c);
        const float xR = clampToCeiling (right[j], c);
        const float yL = applyCharacter (xL, c, type, leftState, k);
        const float yR = applyCharacter (xR, c, type, rightState, k);
        left[j] = xL + mix * (yL - xL);
        right[j] = xR + mix * (yR - xR);
    }
#endif
}
} // namespace velmora::dsp
