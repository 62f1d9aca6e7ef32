#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "ProcessorTestUtils.h"

#include <atomic>
#include <chrono>
#include <numeric>
#include <random>
#include <thread>

using velmora::test::pumpFor;
using velmora::test::pumpUntil;
using velmora::test::setRaw;
using Processor = NewProjectAudioProcessor;

/** Reaches the hand-over flag and the two audio-thread steps. */
struct DuckedStateChangeTestAccess
{
    static std::atomic<bool>& fullyDucked (Processor& p) { return p.fullyDucked; }
    static void consumeDuckRequests (Processor& p) { p.consumeDuckRequests(); }
    static void applyDuckGain (Processor& p, juce::AudioBuffer<float>& b) { p.applyDuckGain (b); }
};
using Access = DuckedStateChangeTestAccess;

namespace
{
constexpr float kLevel = 0.5f;

/** Expected duck gains: a linear ramp like the processor's. */
struct Ramp
{
    Ramp (int steps, float from, float to)
    {
        s.reset (steps);
        s.setCurrentAndTargetValue (from);
        s.setTargetValue (to);
    }
    float next() { return s.getNextValue(); }
    juce::SmoothedValue<float> s;
};

/** A processor in Bypass mode fed a constant level, so that once the dry
    path is filled every output sample is the level times the duck gain. */
struct Rig
{
    explicit Rig (double rate = 44100.0)
    {
        setRaw (p, "bypassMode", 1.0f);
        prepare (rate);
        process ((latency / 512 + 3) * 512); // past the delay and the bypass crossfade
        EXPECT_EQ (lastOutput.back(), kLevel);
    }

    void prepare (double rate)
    {
        p.prepareToPlay (rate, 512);
        latency = p.getLatencySamples();
        samplesSincePrepare = 0;
    }

    /** Processes `total` samples in 512-sample blocks; returns channel 0 and checks channel 1 equals it. */
    const std::vector<float>& process (int total)
    {
        lastOutput.clear();
        for (int done = 0; done < total;)
        {
            const int n = std::min (512, total - done);
            buffer.setSize (2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), kLevel, n);
            p.processBlock (buffer, midi);
            for (int i = 0; i < n; ++i)
            {
                lastOutput.push_back (buffer.getSample (0, i));
                EXPECT_EQ (buffer.getSample (1, i), buffer.getSample (0, i));
            }
            lastBlockSilent = std::all_of (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, [] (float x) { return x == 0.0f; });
            done += n;
            samplesSincePrepare += n;
        }
        return lastOutput;
    }

    /** The undelayed-by-duck output of the sample `k` samples after the last prepare. */
    float dry (int k) const { return k >= latency ? kLevel : 0.0f; }

    /** Processes `total` samples and checks each against the dry output times `gain()`. */
    void expectGains (int total, const std::function<float()>& gain, const char* what)
    {
        const int first = samplesSincePrepare;
        process (total);
        for (int i = 0; i < total; ++i)
        {
            const float expected = dry (first + i) * gain();
            if (lastOutput[(size_t) i] != expected)
            {
                ADD_FAILURE() << what << ": sample " << i << " is " << lastOutput[(size_t) i] << ", expected " << expected;
                return;
            }
        }
    }

    /** A change that counts its runs and notes whether the output was silent. */
    std::function<void()> countingChange()
    {
        return [this]
        {
            ++runs;
            silentAtEveryRun = silentAtEveryRun && lastBlockSilent;
            refusedFromInside = ! p.requestDuckedStateChange ([this] { ++runs; });
        };
    }

    Processor p;
    juce::AudioBuffer<float> buffer { 2, 512 };
    juce::MidiBuffer midi;
    std::vector<float> lastOutput;
    bool lastBlockSilent = false;
    int latency = 0;
    int samplesSincePrepare = 0;

    int runs = 0;
    bool silentAtEveryRun = true;
    bool refusedFromInside = false;
};
} // namespace

//==============================================================================
TEST (DuckedStateChange, FadesOutRunsTheChangeOnceInSilenceAndFadesBackIn)
{
    Rig rig;
    ASSERT_EQ (rig.lastOutput.back(), kLevel);

    ASSERT_TRUE (rig.p.requestDuckedStateChange (rig.countingChange()));
    bool secondRan = false;
    EXPECT_FALSE (rig.p.requestDuckedStateChange ([&] { secondRan = true; })) << "refused while one is pending";

    // 661 samples of fade (floor(0.015 x 44100)), ending exactly at 0, then silence.
    Ramp down (661, 1.0f, 0.0f);
    rig.expectGains (3 * 512, [&] { return down.next(); }, "fade-out");
    EXPECT_GT (rig.lastOutput[659], 0.0f);
    EXPECT_EQ (rig.lastOutput[660], 0.0f);
    EXPECT_EQ (rig.runs, 0) << "the change runs on the timer, not in the audio callback";

    ASSERT_TRUE (pumpUntil ([&] { return rig.runs > 0; }));
    EXPECT_TRUE (rig.silentAtEveryRun);
    EXPECT_TRUE (rig.refusedFromInside);
    EXPECT_FALSE (rig.p.requestDuckedStateChange ([] {})) << "refused until the fade-in starts";
    pumpFor (20);
    EXPECT_EQ (rig.runs, 1);
    EXPECT_FALSE (secondRan);

    Ramp up (661, 0.0f, 1.0f);
    rig.expectGains (2 * 512, [&] { return up.next(); }, "fade-in");
    EXPECT_LT (rig.lastOutput[659], kLevel);
    EXPECT_EQ (rig.lastOutput[660], kLevel);

    // Idle again: the next change is accepted and completes.
    ASSERT_TRUE (rig.p.requestDuckedStateChange (rig.countingChange()));
    rig.process (3 * 512);
    ASSERT_TRUE (pumpUntil ([&] { return rig.runs == 2; }));
    rig.process (2 * 512);
    EXPECT_EQ (rig.lastOutput.back(), kLevel);
    EXPECT_TRUE (rig.silentAtEveryRun);
}

TEST (DuckedStateChange, RequestDuringFadeInTurnsTheRampAround)
{
    Rig rig;
    ASSERT_TRUE (rig.p.requestDuckedStateChange ({})); // an empty change still fades back in
    rig.process (3 * 512);
    ASSERT_TRUE (pumpUntil ([&] { return ! Access::fullyDucked (rig.p).load(); }));

    // 300 samples into the fade-in, a new request ramps down from there over the full length.
    Ramp up (661, 0.0f, 1.0f);
    rig.expectGains (300, [&] { return up.next(); }, "fade-in");
    ASSERT_TRUE (rig.p.requestDuckedStateChange (rig.countingChange()));
    Ramp down (661, up.s.getCurrentValue(), 0.0f);
    rig.expectGains (3 * 512, [&] { return down.next(); }, "turned-around fade-out");
    ASSERT_TRUE (pumpUntil ([&] { return rig.runs == 1; }));
    EXPECT_TRUE (rig.silentAtEveryRun);
}

TEST (DuckedStateChange, WithoutProcessingTheChangeIsAppliedAtOnce)
{
    // A host that stops calling the processing function (a stopped transport,
    // a stand-alone application without an audio device) used to leave the
    // change pending for ever and refuse every later one.
    {
        SCOPED_TRACE ("blocks stopped before the request");
        Rig rig;
        ASSERT_TRUE (rig.p.requestDuckedStateChange (rig.countingChange()));
        ASSERT_TRUE (pumpUntil ([&] { return rig.runs == 1; }, 2000));
        EXPECT_FALSE (rig.p.isStateChangePending());
        EXPECT_TRUE (rig.refusedFromInside) << "a request made from inside the change is refused";

        // No fade was started, so none is needed: the output is open at once.
        rig.expectGains (2 * 512, [] { return 1.0f; }, "open when blocks resume");
        ASSERT_TRUE (rig.p.requestDuckedStateChange (rig.countingChange())) << "later changes are accepted";
    }
    {
        SCOPED_TRACE ("blocks stopped in the middle of the fade-out");
        Rig rig;
        ASSERT_TRUE (rig.p.requestDuckedStateChange (rig.countingChange()));
        Ramp down (661, 1.0f, 0.0f);
        rig.expectGains (512, [&] { return down.next(); }, "fade-out");
        ASSERT_TRUE (pumpUntil ([&] { return rig.runs == 1; }, 2000));
        EXPECT_FALSE (rig.p.isStateChangePending());

        // Back in from where the fade stopped, over the full length.
        Ramp up (661, down.s.getCurrentValue(), 1.0f);
        rig.expectGains (2 * 512, [&] { return up.next(); }, "fade-in when blocks resume");
        EXPECT_EQ (rig.lastOutput.back(), kLevel);
        ASSERT_TRUE (rig.p.requestDuckedStateChange (rig.countingChange())) << "later changes are accepted";
    }
    {
        SCOPED_TRACE ("only empty blocks, as a stopped host may send");
        Rig rig;
        ASSERT_TRUE (rig.p.requestDuckedStateChange (rig.countingChange()));
        juce::AudioBuffer<float> empty (2, 0);
        juce::MidiBuffer midi;
        ASSERT_TRUE (pumpUntil ([&] { rig.p.processBlock (empty, midi); return rig.runs == 1; }, 2000));
        EXPECT_FALSE (rig.p.isStateChangePending());
    }
    {
        SCOPED_TRACE ("never prepared");
        Processor p;
        int runs = 0;
        ASSERT_TRUE (p.requestDuckedStateChange ([&] { ++runs; }));
        ASSERT_TRUE (pumpUntil ([&] { return runs == 1; }, 2000));
        EXPECT_FALSE (p.isStateChangePending());
    }
}

TEST (DuckedStateChange, SlowButRunningBlocksKeepTheFade)
{
    // Blocks far slower than real time, but coming: the change still waits
    // for the output to be silent.
    Rig rig;
    ASSERT_TRUE (rig.p.requestDuckedStateChange (rig.countingChange()));
    for (int i = 0; i < 40 && rig.runs == 0; ++i)
    {
        rig.process (512);
        pumpFor (40);
    }
    EXPECT_EQ (rig.runs, 1);
    EXPECT_TRUE (rig.silentAtEveryRun);
}

TEST (DuckedStateChange, PrepareDuringAChangeKeepsTheOutputDuckedAndCompletesIt)
{
    // A preparation used to open the output again, so the change never ran
    // and every later request was refused.
    struct Case
    {
        const char* name;
        int blocksBeforePrepare;
        bool changeRunsBeforePrepare;
    };
    const Case cases[] {
        { "while fading out", 1, false },
        { "while silent", 3, false },
        { "after the change, before the fade-in", 3, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        ASSERT_TRUE (rig.p.requestDuckedStateChange (rig.countingChange()));
        rig.process (c.blocksBeforePrepare * 512);
        if (c.changeRunsBeforePrepare)
        {
            ASSERT_TRUE (pumpUntil ([&] { return rig.runs == 1; }));
        }

        rig.prepare (48000.0);

        if (! c.changeRunsBeforePrepare)
        {
            rig.expectGains ((rig.latency / 512 + 2) * 512, [] { return 0.0f; }, "silent after the preparation");
            EXPECT_EQ (rig.runs, 0);
            ASSERT_TRUE (pumpUntil ([&] { return rig.runs == 1; }));
            EXPECT_TRUE (rig.silentAtEveryRun);
        }

        Ramp up (720, 0.0f, 1.0f); // floor(0.015 x 48000)
        rig.expectGains (3 * 512, [&] { return up.next(); }, "fade-in at the new rate");
        EXPECT_EQ (rig.lastOutput.back(), kLevel);

        ASSERT_TRUE (rig.p.requestDuckedStateChange (rig.countingChange())) << "later changes are accepted";
        rig.process (3 * 512);
        ASSERT_TRUE (pumpUntil ([&] { return rig.runs == 2; }));
        rig.process (3 * 512);
        EXPECT_EQ (rig.lastOutput.back(), kLevel);
        EXPECT_TRUE (rig.silentAtEveryRun);
    }
}

TEST (DuckedStateChange, LeftoverFullyDuckedFlagCannotSkipTheFade)
{
    // The audio thread may set the flag again in the window between the
    // timer's clearing it and its fade-in request. Simulated here, before and
    // after the fade-in request is taken; the next change must still wait for
    // its own fade-out.
    for (const bool afterFadeInStarts : { false, true })
    {
        SCOPED_TRACE (afterFadeInStarts ? "flag set after the fade-in starts" : "flag set before the fade-in starts");
        Rig rig;
        ASSERT_TRUE (rig.p.requestDuckedStateChange (rig.countingChange()));
        rig.process (3 * 512);
        ASSERT_TRUE (pumpUntil ([&] { return rig.runs == 1; }));

        if (! afterFadeInStarts)
            Access::fullyDucked (rig.p) = true;
        rig.process (2 * 512);
        if (afterFadeInStarts)
            Access::fullyDucked (rig.p) = true;
        ASSERT_EQ (rig.lastOutput.back(), kLevel);

        ASSERT_TRUE (rig.p.requestDuckedStateChange (rig.countingChange()));
        pumpFor (30);
        EXPECT_EQ (rig.runs, 1) << "ran before any fade-out";

        Ramp down (661, 1.0f, 0.0f);
        rig.expectGains (3 * 512, [&] { return down.next(); }, "fade-out");
        ASSERT_TRUE (pumpUntil ([&] { return rig.runs == 2; }));
        EXPECT_TRUE (rig.silentAtEveryRun);
    }
}

TEST (DuckedStateChange, AudioThreadStepsAllocateNothing)
{
    Rig rig;
    ASSERT_TRUE (rig.p.requestDuckedStateChange ([] {}));
    juce::AudioBuffer<float> block (2, 512);
    block.clear();

    velmora::test::ScopedAllocationCount count;
    for (int i = 0; i < 4; ++i)
    {
        Access::consumeDuckRequests (rig.p);
        Access::applyDuckGain (rig.p, block);
    }
    EXPECT_EQ (count.count(), 0u);
}

TEST (DuckedStateChange, WithARampLengthOfZeroTheGainJumps)
{
    Rig rig (60.0); // floor(0.015 x 60) = 0 steps
    ASSERT_TRUE (rig.p.requestDuckedStateChange (rig.countingChange()));
    rig.expectGains (512, [] { return 0.0f; }, "silent at once");
    ASSERT_TRUE (pumpUntil ([&] { return rig.runs == 1; }));
    rig.expectGains (512, [] { return 1.0f; }, "open at once");
}

//==============================================================================
// Message thread issuing requests at random moments while an audio thread
// processes blocks of random sizes. Runs under ThreadSanitizer too.
TEST (DuckedStateChangeStress, ConcurrentRequestsAndBlocks)
{
    Processor p;
    setRaw (p, "bypassMode", 1.0f);
    p.prepareToPlay (44100.0, 512);

    constexpr int kChanges = 60;
    constexpr size_t kBlockCapacity = 1u << 20;
    const int warmUp = p.getLatencySamples() + 2048;

    std::vector<float> blockPeak (kBlockCapacity, 0.0f);
    std::atomic<juce::int64> blocksDone { 0 }, samplesDone { 0 };
    std::atomic<float> lastSample { 0.0f };
    std::atomic<bool> stop { false };
    float maxStep = 0.0f;

    std::thread audio ([&]
    {
        std::mt19937 rng (99);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        float previous = 0.0f;
        juce::int64 samples = 0;

        while (! stop.load())
        {
            const int n = rng() % 16 == 0 ? 0 : 1 + (int) (rng() % 512);
            buffer.setSize (2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), kLevel, n);
            {
                // As the framework's wrappers call it: a change applied while
                // no block runs (a thread starved for long) holds this lock.
                const juce::ScopedLock lock (p.getCallbackLock());
                p.processBlock (buffer, midi);
            }

            float peak = 0.0f;
            for (int i = 0; i < n; ++i)
            {
                const float y = buffer.getSample (0, i);
                peak = std::max (peak, std::abs (y));
                if (samples + i > warmUp)
                    maxStep = std::max (maxStep, std::abs (y - previous));
                previous = y;
            }
            samples += n;
            if (n > 0)
                lastSample.store (previous);
            samplesDone.store (samples);

            const auto index = blocksDone.load();
            if ((size_t) index < kBlockCapacity)
            {
                blockPeak[(size_t) index] = peak;
                blocksDone.store (index + 1);
            }

            // Sometimes slower than the timer, sometimes much faster.
            if (rng() % 4 == 0)
                std::this_thread::sleep_for (std::chrono::microseconds (rng() % 1500));
        }
    });

    while (samplesDone.load() <= warmUp)
        std::this_thread::yield();

    std::mt19937 rng (5);
    std::vector<int> runCount (kChanges, 0);
    std::vector<std::pair<juce::int64, juce::int64>> changeWindows;
    int runsWithSound = 0;
    int accepted = 0;
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;

    while (accepted < kChanges && juce::Time::getMillisecondCounter() < deadline)
    {
        const int id = accepted;
        const bool ok = p.requestDuckedStateChange ([&, id]
        {
            // The last sample out is silent and every block finished meanwhile too.
            const auto first = blocksDone.load();
            runsWithSound += lastSample.load() != 0.0f ? 1 : 0;
            ++runCount[(size_t) id];
            setRaw (p, "inputGain", id % 2 == 0 ? -3.0f : 0.0f);
            runsWithSound += lastSample.load() != 0.0f ? 1 : 0;
            changeWindows.emplace_back (first, blocksDone.load());
        });
        if (ok)
            ++accepted;
        pumpFor ((int) (rng() % 4));
    }

    const bool allRan = pumpUntil ([&] { return std::accumulate (runCount.begin(), runCount.end(), 0) == accepted; }, 20000);
    // Let the last fade-in finish before stopping.
    const auto target = blocksDone.load() + 64;
    while (blocksDone.load() < target && (size_t) blocksDone.load() < kBlockCapacity)
        std::this_thread::yield();
    stop = true;
    audio.join();

    ASSERT_EQ (accepted, kChanges) << "timed out issuing requests";
    ASSERT_TRUE (allRan);
    for (int i = 0; i < kChanges; ++i)
        EXPECT_EQ (runCount[(size_t) i], 1) << "change " << i;

    EXPECT_EQ (runsWithSound, 0);
    // Every block that ran wholly while a change was being applied is silent.
    for (const auto& [first, end] : changeWindows)
        for (auto b = first; b < end; ++b)
            EXPECT_EQ (blockPeak[(size_t) b], 0.0f) << "block " << b;

    // The output moves by at most one ramp step per sample: no clicks.
    // (1 % of a step covers the ramp's accumulated rounding; a click is many steps.)
    EXPECT_LE (maxStep, kLevel / 661.0f * 1.01f);
}
