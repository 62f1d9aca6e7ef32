#pragma once
// An independent true-peak measure for tests: the band-limited reconstruction
// of a signal evaluated at 32 points per sample interval with a 128-tap Kaiser
// windowed sinc (beta 10), in double precision.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace velmora::test
{
class TruePeakReference
{
public:
    static constexpr int kPhases = 32;
    static constexpr int kHalf = 64;
    static constexpr int kTaps = 2 * kHalf;

    TruePeakReference()
    {
        const auto i0 = [] (double z)
        {
            double sum = 1.0, term = 1.0;
            for (int k = 1; k < 200; ++k)
            {
                term *= (z / (2.0 * k)) * (z / (2.0 * k));
                sum += term;
                if (term < sum * 1e-20)
                    break;
            }
            return sum;
        };
        const double beta = 10.0;
        for (int p = 0; p < kPhases; ++p)
            for (int k = 0; k < kTaps; ++k)
            {
                // Point p/32 past sample n; tap k reads sample n - (kHalf - 1) + k.
                const double x = (double) p / kPhases - (double) (k - (kHalf - 1));
                const double r = x / kHalf;
                const double w = std::abs (r) >= 1.0 ? 0.0 : i0 (beta * std::sqrt (1.0 - r * r)) / i0 (beta);
                const double sinc = std::abs (x) < 1e-12 ? 1.0 : std::sin (M_PI * x) / (M_PI * x);
                table[(size_t) k][(size_t) p] = sinc * w;
            }
    }

    /** Largest reconstructed magnitude over samples [from, to) of x, looking at
        intervals whose neighbourhood is within 12 dB of `floor`; quieter ones
        cannot reach it. */
    double peak (const std::vector<float>& x, size_t from, size_t to, double floor) const
    {
        double best = 0.0;
        const double gate = floor * 0.25;
        std::array<double, kPhases> acc {};
        for (size_t n = std::max<size_t> (from, kHalf); n + kHalf < std::min (to, x.size()); ++n)
        {
            best = std::max (best, (double) std::abs (x[n]));
            if (std::max (std::abs (x[n]), std::abs (x[n + 1])) < gate)
                continue;
            acc.fill (0.0);
            const float* base = x.data() + n - (kHalf - 1);
            for (int k = 0; k < kTaps; ++k)
            {
                const double v = base[k];
                const auto& row = table[(size_t) k];
                for (int p = 0; p < kPhases; ++p)
                    acc[(size_t) p] += row[(size_t) p] * v;
            }
            for (double a : acc)
                best = std::max (best, std::abs (a));
        }
        return best;
    }

    /** Largest reconstructed magnitude in the interval from sample n to n + 1 of x
        (samples themselves included), the signal taken as silent outside x. */
    double interval (const std::vector<float>& x, size_t n) const
    {
        std::array<double, kPhases> acc {};
        for (int k = 0; k < kTaps; ++k)
        {
            const auto at = (long long) n - (kHalf - 1) + k;
            if (at < 0 || at >= (long long) x.size() || x[(size_t) at] == 0.0f)
                continue;
            const double v = x[(size_t) at];
            const auto& row = table[(size_t) k];
            for (int p = 0; p < kPhases; ++p)
                acc[(size_t) p] += row[(size_t) p] * v;
        }
        double best = std::abs (x[n]);
        if (n + 1 < x.size())
            best = std::max (best, (double) std::abs (x[n + 1]));
        for (double a : acc)
            best = std::max (best, std::abs (a));
        return best;
    }

private:
    std::array<std::array<double, kPhases>, kTaps> table {};
};
} // namespace velmora::test
