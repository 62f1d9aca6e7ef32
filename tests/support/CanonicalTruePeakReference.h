/*
 * Computes the largest magnitude of one fitted polynomial per sample, for comparison with the
 * shipped observer. Each process call shifts a 96-sample history, multiplies it by a 32 x 96
 * coefficient matrix to get a degree-31 polynomial in t, and samples that polynomial at t = 0,
 * 0.25, 0.5 and 0.75. It then refines around the best start by ternary search. reset clears the
 * history, the coefficients and the fill count, and historyFull reports whether 96 samples have
 * gone in since then.
 */
#pragma once
// The one-sample true-peak analysis written out literally, scalar and in the
// plain order: shift the history, 32 x 96 matrix product, Horner evaluations,
// four start points, ternary searches. Tests compare the shipped observer with
// it and the benchmark measures both; it is not part of the product.
#include "metering/CanonicalTruePeak.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace velmora::test
{
class LiteralCanonicalTruePeak
{
public:
    static constexpr int historyLength = 96;
    static constexpr int numCoefficients = 32;

    void reset() noexcept
    {
        std::fill (std::begin (history), std::end (history), 0.0);
        std::fill (std::begin (coefficient), std::end (coefficient), 0.0);
        fill = 0;
    }

    double process (double x) noexcept
    {
        // Shifting from the top down moves each value before it is overwritten, so history[0] is
        // always the newest sample.
        for (int i = historyLength - 1; i >= 1; --i)
            history[i] = history[i - 1];
        history[0] = x;

        // The matrix is read row-major: row k, 96 entries wide, gives coefficient k.
        const double* poly = quillmar::dsp::detail::kCanonicalTruePeakPoly.data();
        for (int k = 0; k < numCoefficients; ++k)
        {
            double sum = 0.0;
            for (int l = 0; l < historyLength; ++l)
                sum += poly[k * historyLength + l] * history[l];
            coefficient[k] = sum;
        }

        double best = std::abs (evaluate (0.0)), tStar = 0.0;
        for (double t : { 0.25, 0.5, 0.75 })
        {
            const double v = std::abs (evaluate (t));
            if (v > best)
            {
                best = v;
                tStar = t;
            }
        }

        double t = 0.0, value = 0.0;
        // The window is clamped to [0, 1], so tStar 0.25 searches [0, 0.5] and tStar 0 only [0,
        // 0.25].
        refine (std::max (0.0, tStar - 0.25), std::min (1.0, tStar + 0.25), t, value);
        // Only the value of the [0.75, 1] search is kept; t from the first search stays.
        if (tStar == 0.0)
        {
            double t2 = 0.0, value2 = 0.0;
            refine (0.75, 1.0, t2, value2);
            if (value2 > value)
                value = value2;
        }

        fill = std::min (fill + 1, historyLength);
        return value;
    }

    double evaluate (double t) const noexcept
    {
        double p = coefficient[0];
        // Horner's scheme, so coefficient[0] is the t^31 term.
        for (int k = 1; k < numCoefficients; ++k)
            p = p * t + coefficient[k];
        return p;
    }

    void refine (double a, double b, double& t, double& value) const noexcept
    {
        // Each round keeps two thirds, so 26 rounds shrink a 0.5-wide window to about 1.3e-5.
        for (int round = 0; round < 26; ++round)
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

    bool historyFull() const noexcept { return fill >= historyLength; }
    double getCoefficient (int k) const noexcept { return coefficient[k]; }

private:
    double history[historyLength] {};
    double coefficient[numCoefficients] {};
    int fill = 0;
};
} // namespace velmora::test
