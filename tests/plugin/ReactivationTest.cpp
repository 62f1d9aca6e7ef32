// Re-activation: a preparation with an unchanged rate and largest block keeps
// everything it built, allocates nothing and plays exactly what a rebuilding
// preparation plays; preparation and blocks on two threads take turns; a host
// that destroys the plug-in off the message thread waits for its timers.
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "LoudProgramme.h"
#include "ProcessorTestUtils.h"

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

using velmora::test::render;
using velmora::test::setRaw;

namespace
{
std::function<std::pair<float, float> (int)> from (int start)
{
    return [start] (int i) { return velmora::test::loudProgramme (start + i); };
}

const std::vector<int> kBlocks { 512, 17, 300, 1, 512, 64 };
} // namespace

// Each case leaves the processor in the middle of something (a crossfade, a
// Mid/Side switch, a ducked change) when the host re-activates it.
TEST (Reactivation, UnchangedPreparationAllocatesNothingAndPlaysLikeARebuild)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, float>> before, changeJustBefore;
        bool duckedChange = false;
    };
    const Case cases[] {
        { "defaults", {}, {} },
        { "bypass crossfade half done", {}, { { "bypassMode", 1.0f } } },
        { "Mid/Side switch in progress", {}, { { "msMode", 1.0f } } },
        { "Delta, 8x, 10 ms", { { "bypassMode", 3.0f }, { "oversampling", 3.0f }, { "lookahead", 4.0f } }, {} },
        { "RMS, Vintage at 2x, True Peak off", { { "detection", 1.0f }, { "character", 4.0f }, { "oversampling", 1.0f }, { "truePeak", 0.0f } }, {} },
        { "Gain Match, auto release off", { { "bypassMode", 2.0f }, { "autoRelease", 0.0f } }, {} },
        { "ducked change fading out", {}, {}, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        NewProjectAudioProcessor kept, rebuilt;
        int position = 0;
        for (auto* p : { &kept, &rebuilt })
        {
            for (const auto& [id, v] : c.before)
                setRaw (*p, id, v);
            p->prepareToPlay (48000.0, 512);
            render (*p, 20000, kBlocks, from (0));
            for (const auto& [id, v] : c.changeJustBefore)
                setRaw (*p, id, v);
            if (c.duckedChange)
            {
                ASSERT_TRUE (p->requestDuckedStateChange ([] {}));
            }
            render (*p, 200, { 200 }, from (20000));
        }
        position = 20200;

        {
            velmora::test::ScopedAllocationCount allocations;
            kept.prepareToPlay (48000.0, 512);
            EXPECT_EQ (allocations.count(), 0u) << "an unchanged preparation keeps what it built";
        }
        rebuilt.prepareToPlay (44100.0, 256);   // another shape in between forces the rebuild
        rebuilt.prepareToPlay (48000.0, 512);

        EXPECT_EQ (kept.getLatencySamples(), rebuilt.getLatencySamples());
        EXPECT_EQ (kept.getRingLength(), rebuilt.getRingLength());

        const auto a = render (kept, 30000, kBlocks, from (position));
        const auto b = render (rebuilt, 30000, kBlocks, from (position));
        ASSERT_EQ (a.left, b.left);
        ASSERT_EQ (a.right, b.right);
    }
}

// With nothing carried over (no setting changed during the stream), a
// re-activated processor plays what a new one plays from the same point.
TEST (Reactivation, PlaysLikeANewProcessorAfterPreparation)
{
    NewProjectAudioProcessor used, fresh;
    used.prepareToPlay (96000.0, 1024);
    render (used, 50000, kBlocks, from (0));
    used.releaseResources();
    used.prepareToPlay (96000.0, 1024);
    fresh.prepareToPlay (96000.0, 1024);

    EXPECT_EQ (used.getLatencySamples(), fresh.getLatencySamples());
    const auto a = render (used, 40000, kBlocks, from (50000));
    const auto b = render (fresh, 40000, kBlocks, from (50000));
    ASSERT_EQ (a.left, b.left);
    ASSERT_EQ (a.right, b.right);
}

// A host thread re-activates while the audio thread processes blocks under the
// framework's callback lock, as the plug-in wrappers do. Without the lock in
// preparation the chain's buffers were rebuilt under the running block. Runs
// under ThreadSanitizer and AddressSanitizer in CI.
TEST (Reactivation, PreparationAndBlocksOnTwoThreadsTakeTurns)
{
    NewProjectAudioProcessor p;
    p.prepareToPlay (48000.0, 512);

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };
    std::atomic<float> largest { 0.0f };
    std::atomic<bool> finite { true };

    std::thread audio ([&]
    {
        std::mt19937 rng (3);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        int position = 0;
        while (! stop.load())
        {
            const int n = 1 + (int) (rng() % 512);
            buffer.setSize (2, n, false, false, true);
            for (int i = 0; i < n; ++i)
            {
                const auto [l, r] = velmora::test::loudProgramme (position + i);
                buffer.setSample (0, i, l);
                buffer.setSample (1, i, r);
            }
            {
                const juce::ScopedLock lock (p.getCallbackLock());
                p.processBlock (buffer, midi);
            }
            float peak = largest.load();
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const float y = buffer.getSample (ch, i);
                    if (! std::isfinite (y))
                        finite = false;
                    peak = std::max (peak, std::abs (y));
                }
            largest = peak;
            position += n;
            ++blocks;
        }
    });

    std::mt19937 rng (8);
    int preparations = 0;
    // At least 300 preparations, and on until the audio thread has run 300
    // blocks among them: a slow (sanitized, loaded) machine just takes longer.
    for (int i = 0; i < 300 || blocks.load() <= 300; ++i)
    {
        const auto dice = rng() % 10;
        if (dice == 0)
        {
            p.releaseResources();
        }
        else
        {
            p.prepareToPlay (dice == 1 ? 44100.0 : 48000.0, 512);
            ++preparations;
        }
        std::this_thread::sleep_for (std::chrono::microseconds (rng() % 700));
    }
    const long target = blocks.load() + 20;
    while (blocks.load() < target)
        std::this_thread::yield();
    stop = true;
    audio.join();

    EXPECT_GT (preparations, 200);
    EXPECT_TRUE (finite.load());
    EXPECT_LE (largest.load(), 0.8913f) << "held under the -1 dB ceiling";
    EXPECT_GT (blocks.load(), 300);
}

// The LV2 and VST3 wrappers on Linux run JUCE's timers on a thread of their own
// while the host destroys the plug-in on another: the destruction must wait
// until no timer callback is running.
TEST (Teardown, OffTheMessageThreadWaitsForARunningTimerCallback)
{
    struct SlowTimer : juce::Timer
    {
        std::atomic<bool> inside { false }, done { false };
        void timerCallback() override
        {
            stopTimer();
            inside = true;
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
            done = true;
        }
    } slow;

    auto processor = std::make_unique<NewProjectAudioProcessor>();
    std::atomic<bool> callbackEndedFirst { false }, finished { false };
    std::thread host ([&] {
        while (! slow.inside.load())
            std::this_thread::yield();
        processor.reset();
        callbackEndedFirst = slow.done.load();
        finished = true;
    });
    slow.startTimer (1);
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (! finished.load() && juce::Time::getMillisecondCounter() < deadline)
        velmora::test::pumpFor (5);
    if (! finished.load())
    {
        host.detach();
        FAIL() << "the destruction never got the message thread";
    }
    host.join();
    EXPECT_TRUE (callbackEndedFirst.load());
}
