#pragma once
// Plain scalar transcription of the final true-peak stage, for tests (as an
// oracle) and for the benchmark (as the baseline). Every ring access takes a
// modulo, every point is summed tap by tap in order, and the smoothed gain is
// rounded to the nearest float. It shares no code with the shipped stage; both
// start their counters as if the stream were preceded by silence.
//
// The analysis of an interval, as written out here: the six-sample peak; above 5 %
// of the threshold the seven even points p/16; where those could lift the linked
// peak over the threshold by their grid error (3 %) and the previous raw gain does
// not already hold the sample lower, the odd points beside the highest and the
// lowest even point (from the window beside the samples, from the cubic through the
// even points inside); and where an interpolated peak is over the threshold, the
// share the samples before the interval can add while the gain approaches it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace velmora::test
{
class LiteralTruePeakStage
{
public:
    void prepare (double fs, int maxBlock)
    {
        table.assign (16 * 96, 0.0);
        ramp.assign (16 * 48, 0.0);
        const double pi = 3.14159265358979323846;
        for (int p = 0; p < 16; ++p)
            for (int k = 0; k < 96; ++k)
            {
                const double x = p / 16.0 - (k - 47);
                const double sinc = std::abs (x) < 1e-13 ? 1.0 : std::sin (pi * x) / (pi * x);
                const double r = x / 48.0;
                const double window = std::abs (r) >= 1.0 ? 0.0 : i0 (5.5 * std::sqrt (1.0 - r * r)) / i0 (5.5);
                table[(std::size_t) (p * 96 + k)] = sinc * window;
            }
        // How much of a gain step is still left m samples before the interval: the
        // hold takes it at once, the two 16-sample averages spread it over 31 samples.
        for (int p = 1; p < 16; ++p)
            for (int k = 0; k < 48; ++k)
            {
                const int m = 47 - k;
                double left = 1.0;
                if (m < 31)
                {
                    double depth = 0.0;
                    for (int i = 0; i < 16; ++i)
                        depth += std::clamp (31 - m - i, 0, 16);
                    left = 1.0 - depth / 256.0;
                }
                ramp[(std::size_t) (p * 48 + k)] = table[(std::size_t) (p * 96 + k)] * left;
            }

        holdLength = std::max<std::int64_t> (1, std::llround (0.01 * fs));
        releaseCoeff = 1.0 - std::exp (-1.0 / std::max (1.0, 0.02 * fs));
        maxBlockSize = std::max (1, maxBlock);
        S = 2 * (std::int64_t) maxBlockSize + 172;
        delayL.assign ((std::size_t) S, 0.0f);
        delayR.assign ((std::size_t) S, 0.0f);
        outputGain.assign ((std::size_t) S, 1.0f);
        rawGain.assign ((std::size_t) S, 1.0);
        writePos = 0;
        analysePos = -49;
        smoothPos = -79;
        readPos = -78;
        std::int64_t cap = 2;
        while (cap < holdLength + 33)
            cap *= 2;
        minIndex.assign ((std::size_t) cap, 0);
        minValue.assign ((std::size_t) cap, 0.0);
        minMask = cap - 1;
        minHead = minTail = 0;
        avgA.assign (16, 1.0);
        avgB.assign (16, 1.0);
        avgAIndex = avgBIndex = 0;
        avgASum = avgBSum = 16.0;
        gainState = 1.0;
    }

    void process (float* left, float* right, int n, float threshold)
    {
        for (int i = 0; i < n; ++i)
        {
            delayL[at (writePos + i)] = std::isfinite (left[i]) ? left[i] : 0.0f;
            delayR[at (writePos + i)] = std::isfinite (right[i]) ? right[i] : 0.0f;
        }
        writePos += n;

        while (analysePos + 49 < writePos)
        {
            const std::int64_t c = analysePos;
            const double thr = threshold;
            Points pl = evenPoints (delayL, c, threshold);
            Points pr = evenPoints (delayR, c, threshold);
            double P = std::max (pl.peak, pr.peak);
            if (thr > 0.0 && P * 1.03 > thr && (holdLength < 2 || rawGain[at (c)] > thr / (P * 1.03)))
            {
                const double floor = std::max (thr, P);
                double refined = P;
                for (Points* q : { &pl, &pr })
                    if (q->interpolated && q->interpolatedPeak * 1.03 > floor)
                    {
                        addOddPoints (*q, q == &pl ? delayL : delayR, c);
                        refined = std::max (refined, q->interpolatedPeak);
                    }
                P = refined;
            }
            if (thr > 0.0)
                for (Points* q : { &pl, &pr })
                    if (q->interpolated && q->interpolatedPeak > thr && q->best > 0 && q->best < 16)
                    {
                        double m = 0.0;
                        for (int k = 0; k < 48; ++k)
                            m += d (q == &pl ? delayL : delayR, c - 46 + k) * ramp[(std::size_t) (q->best * 48 + k)];
                        const double toward = q->y[q->best] < 0.0 ? -m : m;
                        if (toward > 0.0)
                            P = std::max (P, toward < 0.5 * thr ? thr * (q->interpolatedPeak - toward) / (thr - toward)
                                                                : q->interpolatedPeak + toward);
                    }
            double g;
            if (threshold <= 0.0f)
                g = 1.0;
            else
                g = threshold < P ? threshold / P : 1.0;
            rawGain[at (c + 1)] = g;
            analysePos = c + 1;
        }

        while (smoothPos + 31 <= analysePos)
        {
            const std::int64_t s = smoothPos;
            const double v = rawGain[at (s + 31)];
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
            avgAIndex = (avgAIndex + 1) % 16;
            const double a = avgASum / 16.0;
            avgBSum += a - avgB[(std::size_t) avgBIndex];
            avgB[(std::size_t) avgBIndex] = a;
            avgBIndex = (avgBIndex + 1) % 16;
            const double b = avgBSum / 16.0;

            const double candidate = gainState + (1.0 - gainState) * releaseCoeff;
            double g = std::min (candidate, b);
            if (g > 0.999999999999)
                g = 1.0;
            gainState = g;
            outputGain[at (s + 1)] = (float) g;
            smoothPos = s + 1;
        }

        for (int i = 0; i < n; ++i)
        {
            const std::int64_t q = readPos + i;
            left[i] = delayL[at (q)] * outputGain[at (q)];
            right[i] = delayR[at (q)] * outputGain[at (q)];
        }
        readPos += n;
    }

    const std::vector<double>& phaseTable() const { return table; }
    double rawGainAt (std::int64_t counter) const { return rawGain[at (counter)]; }
    float outputGainAt (std::int64_t counter) const { return outputGain[at (counter)]; }

private:
    static double i0 (double z)
    {
        double sum = 1.0, term = 1.0;
        for (int k = 2; k <= 158; k += 2)
        {
            term = term * (z / k) * (z / k);
            sum += term;
            if (term < sum * 1e-18)
                break;
        }
        return sum;
    }

    std::size_t at (std::int64_t p) const { return (std::size_t) (((p % S) + S) % S); }

    struct Points
    {
        double y[17] {};               // the points p/16 between samples c+1 (p = 0) and c+2 (p = 16)
        bool interpolated = false;
        double interpolatedPeak = 0.0; // largest magnitude of the interpolated points
        int best = 0;
        double peak = 0.0;             // with the six-sample peak
    };

    double d (const std::vector<float>& ring, std::int64_t p) const { return ring[at (p)]; }

    double point (const std::vector<float>& ring, std::int64_t c, int p) const
    {
        double y = 0.0;
        for (int k = 0; k < 96; ++k)
            y += d (ring, c - 46 + k) * table[(std::size_t) (p * 96 + k)];
        return y;
    }

    Points evenPoints (const std::vector<float>& ring, std::int64_t c, float threshold) const
    {
        Points q;
        float six = 0.0f;
        for (std::int64_t j = c - 1; j <= c + 4; ++j)
            six = std::max (six, std::abs (ring[at (j)]));
        q.peak = six;
        q.y[0] = d (ring, c + 1);
        q.y[16] = d (ring, c + 2);
        if (six > 0.05 * threshold)
        {
            q.interpolated = true;
            for (int p = 2; p <= 14; p += 2)
            {
                q.y[p] = point (ring, c, p);
                if (std::abs (q.y[p]) > q.interpolatedPeak)
                {
                    q.interpolatedPeak = std::abs (q.y[p]);
                    q.best = p;
                }
            }
            q.peak = std::max (q.peak, q.interpolatedPeak);
        }
        return q;
    }

    void addOddPoints (Points& q, const std::vector<float>& ring, std::int64_t c) const
    {
        int hi = 0, lo = 0;
        for (int p = 2; p <= 16; p += 2)
        {
            if (q.y[p] > q.y[hi])
                hi = p;
            if (q.y[p] < q.y[lo])
                lo = p;
        }
        for (const int p : { hi - 1, hi + 1, lo - 1, lo + 1 })
            if (p > 0 && p < 16)
            {
                // Beside the samples from the window, inside from the cubic through
                // the four even points around.
                if (p == 1 || p == 15)
                    q.y[p] = point (ring, c, p);
                else
                    q.y[p] = (9.0 * (q.y[p - 1] + q.y[p + 1]) - (q.y[p - 3] + q.y[p + 3])) * 0.0625;
                if (std::abs (q.y[p]) > q.interpolatedPeak)
                {
                    q.interpolatedPeak = std::abs (q.y[p]);
                    q.best = p;
                }
            }
    }

    std::vector<double> table, ramp;
    std::int64_t holdLength = 1;
    double releaseCoeff = 1.0;
    int maxBlockSize = 1;
    std::int64_t S = 1;
    std::vector<float> delayL, delayR, outputGain;
    std::vector<double> rawGain;
    std::int64_t writePos = 0, analysePos = -49, smoothPos = -79, readPos = -78;
    std::vector<std::int64_t> minIndex;
    std::vector<double> minValue;
    std::int64_t minMask = 1, minHead = 0, minTail = 0;
    std::vector<double> avgA, avgB;
    int avgAIndex = 0, avgBIndex = 0;
    double avgASum = 16.0, avgBSum = 16.0, gainState = 1.0;
};
} // namespace velmora::test
