/*
 * Tests the canonical true-peak analysis and its asynchronous runner. Long-double reference code
 * rebuilds the Kaiser-windowed sinc interpolation kernel and checks the per-tap polynomial table
 * against it. analyse runs a fresh observer over a whole signal, so its per-interval peaks can be
 * compared with analytic peaks of sines and a square, with an impulse, with non-finite input, and
 * with a literal one-sample reference on each vector path. The runner tests feed identical samples
 * to two channels through pushBoth, record every snapshot in RecordingSink, and check generation
 * numbering, draining on stop, channel pairing under racing restarts, and how quickly idle workers
 * wake and stop.
 */
#include <gtest/gtest.h>

#include "CanonicalTruePeakReference.h"
#include "metering/AsyncAnalysisRunner.h"
#include "metering/CanonicalTruePeak.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using quillmar::dsp::AsyncAnalysisRunner;
using quillmar::dsp::CanonicalTruePeakObserver;
using quillmar::dsp::ResultSink;
using quillmar::dsp::TruePeakSnapshot;
namespace detail = quillmar::dsp::detail;

namespace
{
constexpr double kPi = 3.14159265358979323846;

//==============================================================================
// The kernel written out directly, in extended precision, as the reference for the table.
long double kaiser (int m)
{
    // Weights for taps −47 to 48, computed once: r runs from −1 at j = −47 to 1 at j = 48,
    // centring the window half a tap past tap 0, and each weight is the power series of I0 at 13
    // sqrt (1 − r²), cut off after 100 terms.
    static const auto weights = []
    {
        std::vector<long double> w;
        for (int j = -47; j <= 48; ++j)
        {
            const long double r = (j - 0.5L) / 47.5L;
            const long double x = 13.0L * std::sqrt (1.0L - r * r);
            long double term = 1, sum = 1;
            for (int k = 1; k < 100; ++k)
            {
                // Each term is the previous one times (x²/4)/k², which builds (x²/4)^k / (k!)².
                term *= (x * x / 4) / ((long double) k * k);
                sum += term;
            }
            w.push_back (sum);
        }
        return w;
    }();
    // Index m + 47 maps tap −47 to 0 and tap 48 to 95.
    return weights[std::size_t (m + 47)];
}

long double sincPi (long double x)
{
    // The limit at zero, which avoids 0/0.
    if (x == 0)
        return 1;
    const long double pi = 3.141592653589793238462643383279502884L;
    return std::sin (pi * x) / (pi * x);
}

long double kernelTap (int m, long double t)
{
    // Normalises by the sum over all 96 taps at the same offset t, so the taps for any t add up to
    // exactly one.
    long double denominator = 0;
    for (int j = -47; j <= 48; ++j)
        denominator += kaiser (j) * sincPi (t - j);
    return kaiser (m) * sincPi (t - m) / denominator;
}

long double tablePolynomial (int column, long double t)
{
    // Horner's rule: row 0 is the highest power and row 31 the constant, so P(0) is row 31 and
    // P(1) is the sum of all rows.
    long double p = detail::kCanonicalTruePeakPoly (0, column);
    for (int k = 1; k < 32; ++k)
        p = p * t + detail::kCanonicalTruePeakPoly (k, column);
    return p;
}

std::vector<double> analyse (const std::vector<float>& x)
{
    // A new observer per call, so no history carries over between signals.
    auto observer = std::make_unique<CanonicalTruePeakObserver>();
    std::vector<double> values (x.size());
    observer->process (x.data(), int (x.size()), values.data());
    return values;
}

std::vector<float> sine (int length, double cyclesPerSample, double phase, double amplitude)
{
    std::vector<float> x (std::size_t (length), 0.0f);
    for (int n = 0; n < length; ++n)
        x[std::size_t (n)] = float (amplitude * std::sin (2.0 * kPi * cyclesPerSample * n + phase));
    return x;
}

/** Largest magnitude of the band-limited periodic signal through one period of samples. */
double periodicTruePeak (const std::vector<float>& period)
{
    // Direct DFT of one period, O(n²), which is cheap for the 8-sample square.
    const int n = int (period.size());
    std::vector<std::complex<double>> spectrum (static_cast<std::size_t> (n));
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < n; ++i)
            spectrum[std::size_t (k)] += double (period[std::size_t (i)]) * std::polar (1.0, -2.0 * kPi * k * i / n);

    // The real trigonometric interpolant at fractional sample t: DC, twice the real part of each
    // bin below Nyquist, and for even n the Nyquist bin as a cosine.
    const auto at = [&] (double t)
    {
        double s = spectrum[0].real();
        for (int k = 1; k < (n + 1) / 2; ++k)
            s += 2.0 * (spectrum[std::size_t (k)] * std::polar (1.0, 2.0 * kPi * k * t / n)).real();
        if (n % 2 == 0)
            s += spectrum[std::size_t (n / 2)].real() * std::cos (kPi * t);
        return std::abs (s / n);
    };

    double best = 0.0;
    // Samples 20000 points per sample interval across the period.
    for (int i = 0; i < n * 20000; ++i)
        best = std::max (best, at (i / 20000.0));
    return best;
}

//==============================================================================
/** Records every result; tests read it after the workers are idle or joined. */
class RecordingSink final : public ResultSink
{
public:
    // Called from worker threads, hence the lock; results are grouped by channel in arrival order.
    void onResult (const TruePeakSnapshot& s) override
    {
        std::lock_guard<std::mutex> lock (mutex);
        results[s.channel].push_back (s);
    }

    // Returns a copy under the lock; a channel with no results yields an empty list.
    std::vector<TruePeakSnapshot> channel (int c)
    {
        std::lock_guard<std::mutex> lock (mutex);
        return results[c];
    }

private:
    std::mutex mutex;
    std::map<int, std::vector<TruePeakSnapshot>> results;
};

bool waitUntil (const std::function<bool()>& condition)
{
    // Polls every 200 µs for up to 20 s; false means the condition never held.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    return true;
}

// Both channels get the same n samples before blockPushed (n) announces the block; a failed ASSERT
// returns only from this helper.
void pushBoth (AsyncAnalysisRunner& runner, const float* x, int n)
{
    ASSERT_TRUE (runner.push (0, x, n));
    ASSERT_TRUE (runner.push (1, x, n));
    runner.blockPushed (n);
}
} // namespace

//==============================================================================
TEST (CanonicalTruePeakKernel, EveryTapPolynomialMatchesTheWindowedSincOnTheInterval)
{
    // Compares at 33 evenly spaced points of [0, 1] for all 96 columns; column c is tap c − 47.
    double worst = 0.0;
    for (int column = 0; column < 96; ++column)
        for (int i = 0; i <= 32; ++i)
        {
            const long double t = i / 32.0L;
            worst = std::max (worst, double (std::abs (tablePolynomial (column, t) - kernelTap (column - 47, t))));
        }
    EXPECT_LT (worst, 1.0e-13);
}

TEST (CanonicalTruePeakKernel, EndRowsAndKnownEntries)
{
    const auto& poly = detail::kCanonicalTruePeakPoly;

    for (int l = 0; l < 96; ++l)
    {
        double sum = 0.0;
        for (int k = 0; k < 32; ++k)
            sum += poly (k, l);
        EXPECT_NEAR (sum, l == 48 ? 1.0 : 0.0, 1.0e-13) << "column " << l;   // P(1) is history[48]
        EXPECT_EQ (poly (31, l), l == 47 ? 1.0 : 0.0) << "column " << l;      // P(0) is history[47]

        // The slope at 0 of tap m != 0 is -(-1)^m / m * w_m / w_0.
        const int m = l - 47;
        if (m != 0)
            EXPECT_NEAR (poly (30, l), -double ((m % 2 == 0 ? 1 : -1) * kaiser (m) / kaiser (0)) / m, 1.0e-12) << "column " << l;
    }

    // The low-order rows are the kernel's derivatives at 0 and pinned by it; the
    // higher rows depend on how the polynomial is fitted, so only these are compared.
    struct Entry { int row, column; double value, tolerance; };
    const Entry entries[] = {
        { 30, 46, -0.9944783015517902, 1.0e-12 },
        { 30, 47, -0.0027678524904828704, 1.0e-12 },
        { 30, 48, 0.9999999999998291, 1.0e-12 },
        { 29, 46, 0.9972308707894052, 1.0e-10 },
        { 29, 47, -1.642162031003862, 1.0e-10 },
        { 29, 48, 0.9972321475222282, 1.0e-10 },
    };
    for (const auto& e : entries)
        EXPECT_NEAR (poly (e.row, e.column), e.value, e.tolerance) << "row " << e.row << " column " << e.column;
}

//==============================================================================
TEST (CanonicalTruePeakObserver, FindsTheAnalyticPeakOfSinesAndASquare)
{
    struct Case { const char* name; std::vector<float> signal; double peak; };
    // Period of 8: four samples at +1, then four at −1.
    std::vector<float> square (2048);
    for (std::size_t i = 0; i < square.size(); ++i)
        square[i] = (i % 8) < 4 ? 1.0f : -1.0f;   // full scale, clipped flat

    const Case cases[] = {
        { "fs/4 at 45 degrees", sine (2048, 0.25, kPi / 4, 1.0), 1.0 },
        { "fs/6", sine (2048, 1.0 / 6.0, 0.0, 1.0), 1.0 },
        { "fs/8", sine (2048, 0.125, kPi / 8, 1.0), 1.0 },
        { "18 kHz at 48 kHz", sine (4096, 18000.0 / 48000.0, 0.3, 1.0), 1.0 },
        { "20 kHz at 44.1 kHz", sine (4096, 20000.0 / 44100.0, 0.7, 1.0), 1.0 },
        { "square of 8 samples", square, periodicTruePeak ({ square.begin(), square.begin() + 8 }) },
    };

    for (const auto& c : cases)
    {
        const auto values = analyse (c.signal);
        // The first 95 results are skipped, since the history is not yet full there.
        const double found = *std::max_element (values.begin() + 95, values.end());
        // Error of the peak in dB, which must be within 0.001.
        EXPECT_NEAR (20.0 * std::log10 (found / c.peak), 0.0, 0.001) << c.name;

        // No interval reads above the signal's peak.
        for (std::size_t i = 95; i < values.size(); ++i)
            ASSERT_LT (values[i], c.peak * 1.0001) << c.name << " result " << i;
    }

    // The sine at fs/4 with 45 degrees samples at 0.707: every other interval holds a
    // crest of 1 between two equal samples, the others a zero crossing.
    const auto values = analyse (sine (512, 0.25, kPi / 4, 1.0));
    for (std::size_t i = 95; i < values.size(); ++i)
        EXPECT_NEAR (values[i], i % 2 == 0 ? 1.0 : std::sqrt (0.5), 1.0e-5) << i;
}

TEST (CanonicalTruePeakObserver, ImpulseReadsFullScaleOnlyAtBothEndsOfItsInterval)
{
    // One full-scale sample at the start, then silence.
    std::vector<float> x (200, 0.0f);
    x[0] = 1.0f;
    const auto values = analyse (x);

    for (std::size_t i = 0; i < values.size(); ++i)
    {
        // The impulse is an endpoint of these two intervals, where the interpolant equals the
        // sample; elsewhere the kernel's ringing must stay below 0.25.
        if (i == 47 || i == 48)
            EXPECT_NEAR (values[i], 1.0, 1.0e-6) << i;
        else
            EXPECT_LT (values[i], 0.25) << i;
    }
}

TEST (CanonicalTruePeakObserver, NonFiniteInputCountsAsSilence)
{
    // Bad values go at samples 150, 190 and 230, with zeros at the same places in the copy.
    auto x = sine (400, 0.1, 0.2, 0.5);
    auto zeroed = x;
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    for (int i = 0; i < 3; ++i)
    {
        x[std::size_t (150 + 40 * i)] = bad[i];
        zeroed[std::size_t (150 + 40 * i)] = 0.0f;
    }

    const auto values = analyse (x);
    const auto expected = analyse (zeroed);
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (values[i])) << i;
        // Exact equality: a non-finite sample must behave as a zero sample, not merely close to
        // one.
        EXPECT_EQ (values[i], expected[i]) << i;
    }
}

// The vector code must give what the one-sample description gives, on every
// path, whatever the block boundaries.
TEST (CanonicalTruePeakObserver, MatchesTheLiteralAnalysisOnEveryVectorPath)
{
    // Fixed seeds make the noise and the block lengths repeatable.
    std::mt19937 rng (7);
    std::normal_distribution<float> noise (0.0f, 0.3f);
    std::vector<float> x (6000);
    for (auto& v : x)
        v = noise (rng);
    const auto tone = sine (2000, 0.2317, 0.1, 0.9);
    // The tone replaces samples 3000 to 4999, so the signal has a noisy part and a tonal part.
    std::copy (tone.begin(), tone.end(), x.begin() + 3000);

    velmora::test::LiteralCanonicalTruePeak literal;
    std::vector<double> expected (x.size());
    // The literal reference takes one sample per call.
    for (std::size_t i = 0; i < x.size(); ++i)
        expected[i] = literal.process (x[i]);

    for (auto path : { detail::VectorPath::baseline, detail::VectorPath::avx })
    {
        // Returns the path actually in use, which the failure message reports.
        const auto used = detail::setCanonicalTruePeakVectorPath (path);
        auto observer = std::make_unique<CanonicalTruePeakObserver>();
        std::vector<double> values (x.size());

        std::uniform_int_distribution<int> blockLength (1, 300);
        // Random block lengths of 1 to 300 put block edges at every alignment.
        for (std::size_t i = 0; i < x.size();)
        {
            const int n = std::min (blockLength (rng), int (x.size() - i));
            observer->process (x.data() + i, n, values.data() + i);
            i += std::size_t (n);
        }

        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR (values[i], expected[i], 1.0e-9 * expected[i]) << "path " << int (used) << " sample " << i;

        // After 6000 samples the history is full; the final coefficients and a refined peak must
        // then agree with the reference's.
        EXPECT_TRUE (observer->isHistoryFull());
        for (int k = 0; k < 32; ++k)
            EXPECT_NEAR (observer->getCoefficient (k), literal.getCoefficient (k), 1.0e-12 * (1.0 + std::abs (literal.getCoefficient (k))));
        double t = 0, v = 0, tl = 0, vl = 0;
        // Both refine with the same arguments, and their outputs t and v must agree.
        observer->refine (0.2, 0.7, t, v);
        literal.refine (0.2, 0.7, tl, vl);
        EXPECT_NEAR (v, vl, 1.0e-12);
        EXPECT_NEAR (t, tl, 1.0e-9);
    }
    // Restores automatic selection for any tests that follow.
    detail::setCanonicalTruePeakVectorPath (detail::VectorPath::automatic);
}

//==============================================================================
TEST (AsyncAnalysisRunner, NumbersEachGenerationFromZeroAndSkipsWhatARestartAbandons)
{
    RecordingSink sink;
    auto runner = std::make_unique<AsyncAnalysisRunner>();
    // Rings of 4096 samples per channel, with results going to sink.
    runner->prepare (48000.0, 2, 4096, &sink);

    const auto first = sine (200, 0.05, 0.0, 0.5);
    // Pushes of 70 and 130 samples make the first generation 200 samples long.
    pushBoth (*runner, first.data(), 70);
    pushBoth (*runner, first.data() + 70, 130);
    ASSERT_TRUE (waitUntil ([&] { return runner->hasCaughtUp(); }));

    // Pushed while the workers are held, then abandoned by the restart.
    runner->setStalledForTest (0, true);
    runner->setStalledForTest (1, true);
    const std::vector<float> abandoned (100, 0.9f);
    pushBoth (*runner, abandoned.data(), 100);
    // The restart drops the 100 held samples; the 150 pushed next form generation 2, starting at
    // index 0.
    runner->startNewGeneration();
    const auto second = sine (150, 0.11, 0.4, 0.7);
    pushBoth (*runner, second.data(), 150);
    runner->setStalledForTest (0, false);
    runner->setStalledForTest (1, false);
    ASSERT_TRUE (waitUntil ([&] { return runner->hasCaughtUp(); }));

    const auto expectedSecond = analyse (second);
    for (int c = 0; c < 2; ++c)
    {
        const auto results = sink.channel (c);
        // 200 + 150: none of the abandoned samples are reported.
        ASSERT_EQ (results.size(), 350u) << "channel " << c;
        for (std::size_t i = 0; i < results.size(); ++i)
        {
            const auto& r = results[i];
            const bool inFirst = i < 200;
            const auto index = std::int64_t (inFirst ? i : i - 200);
            // Generations are numbered 1 and 2 here, while sample indices restart at 0 in each.
            EXPECT_EQ (r.generation, inFirst ? 1u : 2u) << i;
            EXPECT_EQ (r.sampleIndex, index) << i;
            EXPECT_EQ (r.channel, c);
            // The history counts as full from index 95, afresh in each generation.
            EXPECT_EQ (r.historyFull, index >= 95) << i;
            if (! inFirst)
                EXPECT_EQ (r.value, expectedSecond[std::size_t (index)]) << i;   // fresh history, right samples
        }
    }

    bool full = false;
    std::uint64_t generation = 0;
    // The stored snapshot reports a full history under generation 2.
    ASSERT_TRUE (runner->readSnapshot (1, 64, full, generation));
    EXPECT_TRUE (full);
    EXPECT_EQ (generation, 2u);
}

TEST (AsyncAnalysisRunner, StoppingDrainsTheRingsFirst)
{
    RecordingSink sink;
    {
        AsyncAnalysisRunner runner;
        // With a ring of 2048, 1500 samples fit but a further 1000 would not.
        runner.prepare (44100.0, 2, 2048, &sink);
        runner.setStalledForTest (0, true);
        runner.setStalledForTest (1, true);
        const std::vector<float> x (1500, 0.25f);
        pushBoth (runner, x.data(), 1500);
        EXPECT_FALSE (runner.push (0, x.data(), 1000));   // would overflow: nothing written
    }   // destructor: stop and join
    // Although the workers were stalled, destruction analyses all 1500 samples of each channel
    // before returning.
    EXPECT_EQ (sink.channel (0).size(), 1500u);
    EXPECT_EQ (sink.channel (1).size(), 1500u);
    EXPECT_EQ (sink.channel (0).back().sampleIndex, 1499);
}

// Restarts that race with the workers' reads of positions and generation must
// never let one channel analyse samples under another generation's label or
// index: fed the same signal, both channels report the same value for the same
// generation and index, and every generation is numbered from 0 without gaps.
TEST (AsyncAnalysisRunner, ChannelsStayPairedWhenRestartsRaceTheWorkers)
{
    RecordingSink sink;
    AsyncAnalysisRunner runner;
    // A ring of 2^20 samples is far more than the 72000 samples pushed at most, so no push fails.
    runner.prepare (48000.0, 2, 1u << 20, &sink);
    runner.setJitterForTest (true);

    std::mt19937 rng (3);
    std::normal_distribution<float> noise (0.0f, 0.3f);
    std::uniform_int_distribution<int> blockLength (1, 48), restartOdds (0, 3);
    std::vector<float> block (48);
    for (int b = 0; b < 1500; ++b)
    {
        const int n = blockLength (rng);
        for (int i = 0; i < n; ++i)
            block[std::size_t (i)] = noise (rng);
        pushBoth (runner, block.data(), n);
        // About one block in four is followed by a restart.
        if (restartOdds (rng) == 0)
            runner.startNewGeneration();
        std::this_thread::sleep_for (std::chrono::microseconds (30));
    }
    ASSERT_TRUE (waitUntil ([&] { return runner.hasCaughtUp(); }));
    runner.stop();

    std::map<std::uint64_t, std::vector<TruePeakSnapshot>> byGeneration[2];
    for (int c = 0; c < 2; ++c)
        for (const auto& r : sink.channel (c))
            byGeneration[c][r.generation].push_back (r);

    int compared = 0;
    // In each generation both channels must number their results 0, 1, 2, ... without gaps;
    // operator[] gives an empty list if channel 1 has none.
    for (const auto& [generation, left] : byGeneration[0])
    {
        const auto& right = byGeneration[1][generation];
        for (const auto* results : { &left, &right })
            for (std::size_t i = 0; i < results->size(); ++i)
                ASSERT_EQ ((*results)[i].sampleIndex, std::int64_t (i)) << "generation " << generation;

        // Identical input means equal values at equal generation and index; only the indices both
        // channels reached are compared.
        for (std::size_t i = 0; i < std::min (left.size(), right.size()); ++i, ++compared)
            ASSERT_EQ (left[i].value, right[i].value) << "generation " << generation << " index " << i;
    }
    EXPECT_GT (compared, 100) << "enough pairs to mean something, even on a loaded machine";
}

namespace
{
double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

// Workers that have nothing to do sleep until the audio thread pushes a block;
// they must wake for it at once, not at their one-second safety check, whether
// the stream was steady (they nap one block period) or stopped (they wait to be
// woken).
TEST (AsyncAnalysisRunner, SleepingWorkersWakeForTheNextBlock)
{
    RecordingSink sink;
    AsyncAnalysisRunner runner;
    runner.prepare (48000.0, 2, 48000, &sink);
    const auto x = sine (512, 0.01, 0.0, 0.5);

    double slowest = 0.0;
    for (int pause : { 0, 11, 30, 120, 300 })   // ms; 11 ms is about one 512-sample period
    {
        // Longer pauses let the workers pass from napping to waiting to be woken.
        std::this_thread::sleep_for (std::chrono::milliseconds (pause));
        const auto start = std::chrono::steady_clock::now();
        pushBoth (runner, x.data(), 512);
        ASSERT_TRUE (waitUntil ([&] { return runner.hasCaughtUp(); }));
        // Time from the push until every result is in.
        slowest = std::max (slowest, secondsSince (start));
    }
    // Every wake-up must take under 0.25 s.
    EXPECT_LT (slowest, 0.25);
    // Five pushes of 512 samples.
    EXPECT_EQ (sink.channel (0).size(), 5u * 512u);
}

// Stopping (re-preparation at another size, destruction) wakes sleeping workers
// at once, and busy ones stop as soon as they have drained their rings.
TEST (AsyncAnalysisRunner, StopsPromptlyWhenIdleAndWhenBusy)
{
    RecordingSink sink;
    const auto x = sine (48000, 0.01, 0.0, 0.5);
    {
        AsyncAnalysisRunner idle;
        idle.prepare (48000.0, 2, 48000, &sink);
        pushBoth (idle, x.data(), 512);
        ASSERT_TRUE (waitUntil ([&] { return idle.hasCaughtUp(); }));
        // Lets the workers go idle before the stop.
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        const auto start = std::chrono::steady_clock::now();
        idle.stop();
        EXPECT_LT (secondsSince (start), 0.25);
    }
    {
        AsyncAnalysisRunner busy;
        busy.prepare (48000.0, 2, 48000, &sink);
        pushBoth (busy, x.data(), 48000);   // a full ring: tens of milliseconds of work
        const auto start = std::chrono::steady_clock::now();
        busy.stop();
        // A busy stop may take longer, but it still drains first, as hasCaughtUp confirms.
        EXPECT_LT (secondsSince (start), 5.0);
        EXPECT_TRUE (busy.hasCaughtUp()) << "drained before stopping";
    }
}
