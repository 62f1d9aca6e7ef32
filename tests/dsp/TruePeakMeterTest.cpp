#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "metering/CanonicalTruePeakMeter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using velmora::CanonicalTruePeakMeter;

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr float kNoValue = -144.0f;

bool waitUntil (const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }
    return true;
}

/** A sine at fs/4 with 45 degrees of phase: samples at +-0.707 a, true peak a. */
struct QuarterRateSine
{
    double amplitude = 1.0;
    long n = 0;

    void fill (std::vector<float>& block)
    {
        for (auto& x : block)
            x = float (amplitude * std::sin (kPi / 2.0 * double (n++) + kPi / 4.0));
    }
};

/** The meter as prepare-to-play leaves it, driven block by block. Between blocks
    the test may wait for the workers, which makes the timing of results exact:
    a block then drains the results of every sample pushed before it. */
struct Rig
{
    std::unique_ptr<CanonicalTruePeakMeter> meter = std::make_unique<CanonicalTruePeakMeter>();
    int blockLength;
    std::vector<float> block;

    Rig (double sampleRate, int maxBlock) : blockLength (maxBlock), block (std::size_t (maxBlock))
    {
        meter->prepare (sampleRate, maxBlock);
        meter->clearPublishedValues();
        meter->reset();
    }

    void process (bool mono = false) { meter->process (block.data(), mono ? nullptr : block.data(), blockLength); }

    void settle()
    {
        ASSERT_TRUE (waitUntil ([this] { return meter->getAnalyser().hasCaughtUp(); }));
    }

    void step (bool mono = false)
    {
        process (mono);
        settle();
    }

    /** Holds or releases the workers; holding waits until neither takes samples. */
    void stall (bool shouldStall, bool left = true, bool right = true)
    {
        auto& analyser = meter->getAnalyser();
        for (int c = 0; c < 2; ++c)
            if (c == 0 ? left : right)
                analyser.setStalledForTest (c, shouldStall);
        if (shouldStall)
            ASSERT_TRUE (waitUntil ([&] { return (! left || analyser.isStalledForTest (0)) && (! right || analyser.isStalledForTest (1)); }));
    }

    float left() const { return meter->truePeakLDb.load(); }
    float right() const { return meter->truePeakRDb.load(); }
    float max3s() const { return meter->max3sDb.load(); }
    std::uint64_t restarts() const { return meter->getRestartCount(); }
};

float dB (double x) { return float (20.0 * std::log10 (x)); }

bool isSanitized()
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
    return true;
 #else
    return false;
 #endif
#else
    return false;
#endif
}
} // namespace

//==============================================================================
TEST (CanonicalTruePeakMeter, SineAboveFullScaleReadsItsTruePeakAndSetsBothClipFlags)
{
    for (bool mono : { false, true })
    {
        Rig rig (48000.0, 512);
        QuarterRateSine sine { 1.1 };
        for (int b = 0; b < 30; ++b)
        {
            sine.fill (rig.block);
            rig.step (mono);
        }

        const float sampleMax = *std::max_element (rig.block.begin(), rig.block.end());
        EXPECT_LT (sampleMax, 0.78f);
        EXPECT_NEAR (rig.left(), 0.828f, 0.002f) << "mono " << mono;
        EXPECT_NEAR (rig.right(), 0.828f, 0.002f) << "mono " << mono;
        EXPECT_NEAR (rig.max3s(), 0.828f, 0.002f) << "mono " << mono;
        EXPECT_TRUE (rig.meter->truePeakClipL.load());
        EXPECT_TRUE (rig.meter->truePeakClipR.load());
        EXPECT_EQ (rig.restarts(), 0u);
    }
}

// At 1 kHz a 100 ms window holds 100 results. Block j drains the results of the
// samples before 8 j: the first result with a full history (index 95) arrives with
// block 12, the first full window (indices 95..194) with block 25.
TEST (CanonicalTruePeakMeter, BarsWaitForAFullHistoryAndMaxForAFullWindow)
{
    Rig rig (1000.0, 8);
    EXPECT_EQ (rig.meter->getWindowLength(), 100);
    QuarterRateSine sine { 0.5 };

    for (int j = 0; j < 30; ++j)
    {
        sine.fill (rig.block);
        rig.step();
        // Result 95 covers a zero crossing of the sine (0.354), the next ones its crests.
        const float expected = j < 12 ? kNoValue : j == 12 ? dB (0.5 * std::sqrt (0.5)) : dB (0.5);
        EXPECT_NEAR (rig.left(), expected, 0.01f) << j;
        EXPECT_NEAR (rig.right(), expected, 0.01f) << j;

        if (j < 25)
            EXPECT_EQ (rig.max3s(), kNoValue) << j;
        else
            EXPECT_NEAR (rig.max3s(), dB (0.5), 0.01f) << j;
    }
}

// Blocks of 20 at 1 kHz close a window every 5 blocks; the one closed by block 55
// holds results 1000..1099, the only ones touched by a loud burst at samples
// 1000..1019 (analysed 47 and 48 samples later). Thirty closures on it leaves.
TEST (CanonicalTruePeakMeter, APeakLeavesTheMaximumThirtyWindowsAfterItsOwn)
{
    Rig rig (1000.0, 20);
    QuarterRateSine quiet { 0.05 }, loud { 0.9 };
    const float loudThreshold = dB (0.5);

    for (int j = 0; j < 215; ++j)
    {
        quiet.fill (rig.block);
        if (j == 50)
            loud.fill (rig.block);
        rig.step();

        const bool expectLoud = j >= 55 && j < 55 + 150;
        if (expectLoud)
            EXPECT_GT (rig.max3s(), loudThreshold) << j;
        else
            EXPECT_LT (rig.max3s(), loudThreshold) << j;
    }
    EXPECT_NEAR (rig.max3s(), dB (0.05), 0.01f);
}

// RESET at the start of block 30 (600 samples pushed): results from index 695 count.
TEST (CanonicalTruePeakMeter, ResetClearsTheWindowAndIgnoresEarlierSamples)
{
    Rig rig (1000.0, 20);
    QuarterRateSine sine { 0.5 };
    for (int j = 0; j < 30; ++j)
    {
        sine.fill (rig.block);
        rig.step();
    }
    ASSERT_NEAR (rig.max3s(), dB (0.5), 0.01f);
    rig.meter->truePeakClipL.store (true);

    const auto generation = rig.meter->getAnalyser().getGeneration();
    rig.meter->clearPublishedValues();   // editor: the RESET button
    rig.meter->reset();                  // audio thread: the reset request
    EXPECT_EQ (rig.max3s(), kNoValue);
    EXPECT_EQ (rig.meter->getMeasureFrom(), 695);
    EXPECT_FALSE (rig.meter->truePeakClipL.load());

    for (int j = 30; j < 45; ++j)
    {
        sine.fill (rig.block);
        rig.step();
        if (j < 35)
            EXPECT_EQ (rig.left(), kNoValue) << j;
        else
            EXPECT_NEAR (rig.left(), dB (0.5), 0.01f) << j;
        if (j < 40)
            EXPECT_EQ (rig.max3s(), kNoValue) << j;
        else
            EXPECT_NEAR (rig.max3s(), dB (0.5), 0.01f) << j;
    }
    EXPECT_EQ (rig.meter->getAnalyser().getGeneration(), generation);
    EXPECT_EQ (rig.restarts(), 0u);
}

//==============================================================================
TEST (CanonicalTruePeakMeter, ForcedOverflowRestartsAndTheMeterRecovers)
{
    Rig rig (48000.0, 64);
    QuarterRateSine sine { 1.1 };
    for (int j = 0; j < 100; ++j)
    {
        sine.fill (rig.block);
        rig.step();
    }
    ASSERT_NEAR (rig.max3s(), 0.828f, 0.002f);
    rig.meter->truePeakClipL.store (false);
    rig.meter->truePeakClipR.store (false);

    // Held workers: the rings take as many whole blocks as they hold, the next overflows.
    auto& analyser = rig.meter->getAnalyser();
    const int fits = int (analyser.getCapacity() / 64);
    rig.stall (true);
    for (int j = 0; j < fits; ++j)
    {
        sine.fill (rig.block);
        rig.process();
    }
    EXPECT_EQ (rig.restarts(), 0u);
    const auto generation = analyser.getGeneration();

    for (int j = 0; j < 10; ++j)
    {
        sine.fill (rig.block);
        rig.process();
        EXPECT_EQ (rig.max3s(), kNoValue);
    }
    EXPECT_EQ (rig.restarts(), 10u);   // the rings stay full while the workers are held
    EXPECT_GT (analyser.getGeneration(), generation);
    EXPECT_LT (rig.left(), 0.5f);      // no live results: the bars fall

    // Released, the workers skip what the restarts abandoned and start afresh.
    rig.stall (false);
    rig.settle();
    for (int j = 0; j < 160; ++j)
    {
        sine.fill (rig.block);
        rig.step();
    }
    EXPECT_EQ (rig.restarts(), 10u);
    EXPECT_NEAR (rig.left(), 0.828f, 0.002f);
    EXPECT_NEAR (rig.right(), 0.828f, 0.002f);
    EXPECT_NEAR (rig.max3s(), 0.828f, 0.002f);
    EXPECT_TRUE (rig.meter->truePeakClipL.load());
    EXPECT_TRUE (rig.meter->truePeakClipR.load());
}

// While one worker is held the other's results pile up unpaired; the restart that
// the held worker's overflow causes must throw them away. Left in the ring, they
// would block the pairing (and, with the ring full, overflow it on every block).
TEST (CanonicalTruePeakMeter, RestartEmptiesTheResultRings)
{
    Rig rig (48000.0, 64);
    QuarterRateSine sine { 0.5 };
    auto& analyser = rig.meter->getAnalyser();
    for (int j = 0; j < 20; ++j)
    {
        sine.fill (rig.block);
        rig.step();
    }

    const int fits = int (analyser.getCapacity() / 64);
    rig.stall (true, false, true);
    for (int j = 0; j < fits - 4; ++j)
    {
        sine.fill (rig.block);
        rig.process();
        ASSERT_TRUE (waitUntil ([&] { return analyser.getAnalysedPosition (0) == analyser.getWritePosition (0); }));
    }
    EXPECT_EQ (rig.meter->getPendingResults (0), std::size_t (fits - 4) * 64u);
    EXPECT_EQ (rig.meter->getPendingResults (1), 0u);

    rig.stall (true, true, false);   // both held now: nothing arrives behind our back
    for (int j = 0; j < 4; ++j)
    {
        sine.fill (rig.block);
        rig.process();
    }
    EXPECT_EQ (rig.restarts(), 0u);
    sine.fill (rig.block);
    rig.process();                   // the right ring's first block too many overflows
    EXPECT_EQ (rig.restarts(), 1u);
    EXPECT_EQ (rig.meter->getPendingResults (0), 0u);
    EXPECT_EQ (rig.meter->getPendingResults (1), 0u);

    rig.stall (false);
    rig.settle();
    for (int j = 0; j < 10; ++j)
    {
        sine.fill (rig.block);
        rig.step();
    }
    EXPECT_NEAR (rig.left(), dB (0.5), 0.01f);
    EXPECT_NEAR (rig.right(), dB (0.5), 0.01f);
    for (int j = 0; j < 100; ++j)
    {
        sine.fill (rig.block);
        rig.step();
    }
    EXPECT_NEAR (rig.max3s(), dB (0.5), 0.01f);
    EXPECT_EQ (rig.restarts(), 1u);
}

//==============================================================================
TEST (CanonicalTruePeakMeter, BarsFallNoLowerThanTheBlockPeakAndOnlyWhileResultsArrive)
{
    Rig rig (48000.0, 512);
    QuarterRateSine loud { 1.0 }, soft { 0.5 };
    for (int j = 0; j < 20; ++j)
    {
        loud.fill (rig.block);
        rig.step();
    }
    ASSERT_NEAR (rig.left(), 0.0f, 0.002f);

    soft.n = loud.n;
    for (int j = 0; j < 12; ++j)
    {
        soft.fill (rig.block);
        rig.step();
        EXPECT_GE (rig.left(), dB (0.5) - 0.003f) << j;   // never below the signal's own true peak
    }
    EXPECT_NEAR (rig.left(), dB (0.5), 0.003f);

    // Live workers with nothing new this block: the bars hold.
    rig.stall (true);
    const float held = rig.left();
    rig.process();
    EXPECT_EQ (rig.left(), held);
    rig.stall (false);
    rig.settle();

    // Silence: a fall by exp(-dt / 50 ms) per block once the results are silent.
    std::fill (rig.block.begin(), rig.block.end(), 0.0f);
    std::vector<float> bars;
    for (int j = 0; j < 8; ++j)
    {
        rig.step();
        bars.push_back (rig.left());
    }
    const float perBlockDb = dB (std::exp (-512.0 / 48000.0 / 0.05));
    for (std::size_t j = 3; j < bars.size(); ++j)
        EXPECT_NEAR (bars[j] - bars[j - 1], perBlockDb, 0.01f) << j;
}

//==============================================================================
// Random block sizes, one-channel blocks, held workers (restarts), meter resets
// and re-preparation, with an editor thread reading and clearing the published
// values; the audio-thread calls allocate nothing, and after each round the
// meter reads a steady signal correctly.
TEST (CanonicalTruePeakMeter, SurvivesRandomBlocksRestartsResetsAndPreparation)
{
    std::mt19937 rng (11);
    std::size_t allocations = 0;
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const int blocks[] = { 32, 256, 1024 };

    for (int round = 0; round < 3; ++round)
    {
        const double fs = rates[round];
        const int maxBlock = blocks[round];
        auto meter = std::make_unique<CanonicalTruePeakMeter>();
        meter->prepare (fs, maxBlock);

        std::atomic<bool> editorRunning { true };
        std::thread editor ([&]
        {
            float sink = 0.0f;
            while (editorRunning.load())
            {
                sink += meter->truePeakLDb.load() + meter->truePeakRDb.load() + meter->max3sDb.load();
                if (meter->truePeakClipL.load())
                    meter->truePeakClipL.store (false);
                if (sink > 1.0e30f)
                    meter->clearPublishedValues();
                std::this_thread::sleep_for (std::chrono::microseconds (50));
            }
        });

        std::normal_distribution<float> noise (0.0f, 0.4f);
        std::uniform_int_distribution<int> length (0, maxBlock), percent (0, 99);
        std::vector<float> left (static_cast<std::size_t> (maxBlock)), right (static_cast<std::size_t> (maxBlock));
        auto& analyser = meter->getAnalyser();

        for (int b = 0; b < 1500; ++b)
        {
            const int n = length (rng);
            for (int i = 0; i < n; ++i)
            {
                left[std::size_t (i)] = noise (rng);
                right[std::size_t (i)] = noise (rng);
            }
            const int dice = percent (rng);
            if (dice < 3)
                analyser.setStalledForTest (dice % 2, true);
            else if (dice < 8)
                analyser.setStalledForTest (dice % 2, false);

            {
                velmora::test::ScopedAllocationCount count;
                if (dice == 50)
                    meter->reset();
                meter->process (left.data(), dice == 60 ? nullptr : right.data(), n);
                allocations += count.count();
            }
            ASSERT_TRUE (std::isfinite (meter->truePeakLDb.load()));
            ASSERT_TRUE (std::isfinite (meter->max3sDb.load()));

            if (b == 700)
            {
                meter->prepare (fs, maxBlock);   // the host stopped and prepared again
                meter->clearPublishedValues();
                meter->reset();
            }
            if (b % 100 == 0)
                std::this_thread::sleep_for (std::chrono::microseconds (300));
        }

        analyser.setStalledForTest (0, false);
        analyser.setStalledForTest (1, false);
        meter->reset();   // forget the noise in the 3-second window
        QuarterRateSine sine { 0.5 };
        std::vector<float> steady (static_cast<std::size_t> (maxBlock));
        const int settleBlocks = int (0.3 * fs) / maxBlock + 2;
        for (int b = 0; b < settleBlocks; ++b)
        {
            sine.fill (steady);
            meter->process (steady.data(), steady.data(), maxBlock);
            ASSERT_TRUE (waitUntil ([&] { return analyser.hasCaughtUp(); }));
        }
        EXPECT_NEAR (meter->truePeakLDb.load(), dB (0.5), 0.01f) << "round " << round;
        EXPECT_NEAR (meter->max3sDb.load(), dB (0.5), 0.01f) << "round " << round;

        editorRunning.store (false);
        editor.join();
        meter.reset();   // destroyed while its workers may still be busy
    }
    EXPECT_EQ (allocations, 0u);
}

namespace
{
/** What the meter publishes, computed on one thread from the analysis of every
    sample, when each block collects the results of all samples pushed before it
    (the workers have caught up between blocks) and no restart happens. */
struct MeterModel
{
    MeterModel (double rate, std::vector<double> left, std::vector<double> right)
        : fs (rate), windowLength (int (std::max (1L, std::lround (0.1 * rate)))),
          valuesL (std::move (left)), valuesR (std::move (right))
    {
        reset();
    }

    void reset()   // the meter reset: ballistics, window, measurement start
    {
        ballisticL = ballisticR = 0.0f;
        std::fill (std::begin (history), std::end (history), kNoValue);
        historyIndex = historyFill = 0;
        windowCount = 0;
        windowMax = max3s = kNoValue;
        measureFrom = pushed + 95;
    }

    void clearPublished() { clipL = clipR = false; }

    void block (int n)
    {
        double maxL = 0.0, maxR = 0.0, maxAll = 0.0;
        bool hasL = false, hasR = false;
        std::int64_t count = 0;
        for (std::int64_t i = std::max (collected, measureFrom); i < pushed; ++i)
        {
            const double l = valuesL[std::size_t (i)], r = valuesR[std::size_t (i)];
            if (i >= 95)
            {
                maxL = std::max (maxL, l);
                maxR = std::max (maxR, r);
                maxAll = std::max (maxAll, std::max (l, r));
                hasL = hasR = true;
                ++count;
            }
        }
        collected = pushed;
        const bool fresh = pushed > 95;
        pushed += n;

        if (count > 0)
        {
            windowMax = std::max (windowMax, maxAll > 0.0 ? std::max (float (20.0 * std::log10 (maxAll)), kNoValue) : kNoValue);
            windowCount += count;
            while (windowCount >= windowLength)
            {
                history[historyIndex] = windowMax;
                historyIndex = (historyIndex + 1) % 30;
                historyFill = std::min (historyFill + 1, 30);
                windowMax = kNoValue;
                max3s = *std::max_element (history, history + historyFill);
                windowCount -= windowLength;
            }
        }

        const float dt = float (n) / float (fs);
        const float attack = std::exp (-dt / 0.001f), release = std::exp (-dt / 0.05f);
        const auto step = [&] (float& state, bool has, double peak)
        {
            if (! has && fresh)
                return;
            const float x = has ? float (peak) : 0.0f;
            state = x >= state ? x + (state - x) * attack : std::max (x, state * release);
        };
        step (ballisticL, hasL, maxL);
        step (ballisticR, hasR, maxR);
        clipL = clipL || (hasL && float (maxL) >= 1.0f);
        clipR = clipR || (hasR && float (maxR) >= 1.0f);
    }

    static float db (float x) { return std::max (20.0f * std::log10 (std::max (x, 1.0e-9f)), kNoValue); }

    double fs;
    int windowLength;
    std::vector<double> valuesL, valuesR;
    std::int64_t pushed = 0, collected = 0, measureFrom = 95, windowCount = 0;
    float ballisticL = 0.0f, ballisticR = 0.0f, history[30] {}, windowMax = kNoValue, max3s = kNoValue;
    int historyIndex = 0, historyFill = 0;
    bool clipL = false, clipR = false;
};

/** A programme with quiet and loud passages and inter-sample peaks over full scale now and then. */
std::vector<float> programme (int length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 0.2f);
    std::vector<float> x (static_cast<std::size_t> (length));
    for (int i = 0; i < length; ++i)
    {
        const double level = 0.3 + 0.8 * (0.5 + 0.5 * std::sin (2.0 * kPi * i / 37000.0));
        x[std::size_t (i)] = float (level * std::sin (kPi / 2.0 * i + kPi / 4.0)) + ((i / 5000) % 4 == 1 ? noise (rng) : 0.0f);
    }
    return x;
}

std::vector<double> analyseAll (const std::vector<float>& x)
{
    auto observer = std::make_unique<quillmar::dsp::CanonicalTruePeakObserver>();
    std::vector<double> values (x.size());
    observer->process (x.data(), int (x.size()), values.data());
    return values;
}
} // namespace

// The waiting of the workers and the size of the rings change when results
// arrive, never what is published: on a long programme with random block sizes
// (empty blocks too), pauses in the stream and meter resets, every published
// value equals the one computed on one thread, block after block. After each
// pause the sleeping workers must wake for the next block, well before their
// one-second safety check.
TEST (CanonicalTruePeakMeter, PublishedValuesFollowTheSingleThreadedReference)
{
    struct Case { double rate; int maxBlock; double seconds; };
    for (const auto& c : { Case { 44100.0, 1024, 6.0 }, Case { 192000.0, 256, 1.5 } })
    {
        SCOPED_TRACE (c.rate);
        const int length = int (c.rate * c.seconds * (isSanitized() ? 0.5 : 1.0));   // instrumented: same paths, less audio
        const auto left = programme (length, 1), right = programme (length, 2);
        MeterModel model (c.rate, analyseAll (left), analyseAll (right));

        auto meter = std::make_unique<CanonicalTruePeakMeter>();
        meter->prepare (c.rate, c.maxBlock);
        meter->clearPublishedValues();
        meter->reset();
        auto& analyser = meter->getAnalyser();

        std::mt19937 rng (9);
        std::uniform_int_distribution<int> blockLength (0, c.maxBlock), pauseMs (20, 300);
        double slowestBlock = 0.0;
        int pauses = 0, resets = 0;
        bool clipped = false, overFullScale = false;
        // Five pauses and three resets, spread over the programme.
        const auto passes = [length] (int done, int n, int parts, double offset)
        {
            for (int k = 0; k < parts; ++k)
                if (const int at = int (length * (k + offset) / parts); done <= at && at < done + std::max (n, 1))
                    return true;
            return false;
        };
        for (int done = 0; done < length;)
        {
            const int n = std::min (blockLength (rng), length - done);
            if (passes (done, n, 5, 0.5))   // the host pauses; the workers go to sleep
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (pauseMs (rng)));
                ++pauses;
            }
            if (passes (done, n, 3, 0.7))
            {
                meter->clearPublishedValues();
                meter->reset();
                model.clearPublished();
                model.reset();
                ++resets;
            }

            const auto start = std::chrono::steady_clock::now();
            meter->process (left.data() + done, right.data() + done, n);
            model.block (n);
            ASSERT_TRUE (waitUntil ([&] { return analyser.hasCaughtUp(); }));
            slowestBlock = std::max (slowestBlock, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
            done += n;

            ASSERT_EQ (meter->truePeakLDb.load(), MeterModel::db (model.ballisticL)) << "at sample " << done;
            ASSERT_EQ (meter->truePeakRDb.load(), MeterModel::db (model.ballisticR)) << "at sample " << done;
            ASSERT_EQ (meter->max3sDb.load(), model.max3s) << "at sample " << done;
            ASSERT_EQ (meter->truePeakClipL.load(), model.clipL) << "at sample " << done;
            ASSERT_EQ (meter->truePeakClipR.load(), model.clipR) << "at sample " << done;
            clipped = clipped || model.clipL;
            overFullScale = overFullScale || model.max3s > 0.0f;
        }
        EXPECT_EQ (meter->getRestartCount(), 0u);
        EXPECT_GE (pauses, 3);
        EXPECT_GE (resets, 2);
        EXPECT_TRUE (clipped && overFullScale) << "the programme must go over full scale";
        EXPECT_LT (slowestBlock, 0.5) << "a block after a pause waited for the safety check";
    }
}

TEST (CanonicalTruePeakMeter, RingsHoldSixtyFourBlocksAndAQuarterOfASecond)
{
    struct Case { double rate; int maxBlock; std::size_t samples; };
    const Case cases[] { { 192000.0, 32, 48000 }, { 48000.0, 64, 12000 }, { 48000.0, 512, 32768 },
                         { 44100.0, 4096, 262144 }, { 44100.0, 1, 11025 }, { 1000.0, 8, 512 }, { 0.0, 0, 64 } };
    for (const auto& c : cases)
        EXPECT_EQ (CanonicalTruePeakMeter::sampleRingCapacity (c.rate, c.maxBlock), c.samples) << c.rate << " / " << c.maxBlock;
}

// A worker kept off the processor for 200 ms (a loaded machine) loses nothing:
// once it runs again it analyses everything, and the meter reads as if it never
// stopped.
TEST (CanonicalTruePeakMeter, AStallOfTwoHundredMillisecondsCostsNoResults)
{
    Rig rig (192000.0, 32);
    QuarterRateSine sine { 1.1 };
    rig.stall (true);
    for (int j = 0; j < 1200; ++j)   // 200 ms of audio
    {
        sine.fill (rig.block);
        rig.process();
    }
    EXPECT_EQ (rig.restarts(), 0u);
    rig.stall (false);
    for (int j = 0; j < 4000; ++j)
    {
        sine.fill (rig.block);
        rig.step();
    }
    EXPECT_EQ (rig.restarts(), 0u);
    EXPECT_NEAR (rig.left(), 0.828f, 0.002f);
    EXPECT_NEAR (rig.max3s(), 0.828f, 0.002f);
    EXPECT_TRUE (rig.meter->truePeakClipL.load());
}

// 192 kHz in blocks of 32, due at the pace of real time, as a host sends them:
// the workers take the steady stream of small blocks several at a time and
// the readings are right, with no restart. Whenever the workers are a
// sixteenth of their ring behind, the feed waits for them (by their
// positions, not by a clock), so a slow or busy machine slows the feed down
// instead of failing the test. Whether they keep up in real time is measured
// in bench/ (velmora_dsp_bench, and velmora_bench's AnalysisWorkers).
TEST (CanonicalTruePeakMeter, TakesSmallBlocksAt192kHzInTheirStride)
{
    Rig rig (192000.0, 32);
    auto& analyser = rig.meter->getAnalyser();
    const auto slack = CanonicalTruePeakMeter::sampleRingCapacity (192000.0, 32) / 16;
    const auto behind = [&analyser]
    {
        std::uint64_t most = 0;
        for (int c = 0; c < analyser.getNumChannels(); ++c)
            most = std::max (most, analyser.getWritePosition (c) - analyser.getAnalysedPosition (c));
        return most;
    };
    QuarterRateSine sine { 0.5 };
    const auto period = std::chrono::nanoseconds (1000000000LL * 32 / 192000);
    auto next = std::chrono::steady_clock::now();
    for (int j = 0; j < 3000; ++j)   // half a second of audio
    {
        sine.fill (rig.block);
        rig.process();
        if (behind() > slack)
        {
            ASSERT_TRUE (waitUntil ([&] { return behind() == 0; })) << "the workers stopped at block " << j;
            next = std::chrono::steady_clock::now();
        }
        next += period;
        if (next > std::chrono::steady_clock::now())
            std::this_thread::sleep_until (next);
        else
            next = std::chrono::steady_clock::now();   // late: on at the pace of real time, no burst
    }
    rig.settle();
    rig.process();

    EXPECT_EQ (rig.restarts(), 0u);
    EXPECT_NEAR (rig.left(), dB (0.5), 0.01f);
    EXPECT_NEAR (rig.max3s(), dB (0.5), 0.01f);
}
