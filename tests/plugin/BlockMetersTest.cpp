// The meters of the finished block: holds, history cadence, Mid/Side peaks,
// ballistics that never read below the block's own peak, and RESET.
#include <gtest/gtest.h>

#include "ProcessorTestUtils.h"

using velmora::test::render;
using velmora::test::setRaw;

namespace
{
int historyEntriesAfter (NewProjectAudioProcessor& p, int blocks, int blockSize)
{
    const int before = p.peakHistoryIndex.load();
    render (p, blocks * blockSize, { blockSize }, [] (int i) { return std::pair { 0.1f * (float) std::sin (0.01 * i), 0.0f }; });
    return (p.peakHistoryIndex.load() - before + NewProjectAudioProcessor::kPeakHistorySize) % NewProjectAudioProcessor::kPeakHistorySize;
}

/** A 997 Hz sine at 48 kHz (its crests fall between samples) that keeps its phase from one render call to the next. */
std::function<std::pair<float, float> (int)> sine (float amplitude)
{
    auto position = std::make_shared<long> (0);
    return [amplitude, position] (int)
    {
        const double phase = 2.0 * M_PI * 997.0 * (double) (*position)++ / 48000.0;
        return std::pair { amplitude * (float) std::sin (phase), 0.0f };
    };
}

const auto silence = [] (int) { return std::pair { 0.0f, 0.0f }; };
} // namespace

TEST (BlockMeters, HistoryCadenceFollowsTheTenMillisecondPeriod)
{
    const std::pair<int, int> cases[] { { 512, 16 }, { 64, 2 }, { 4096, 16 } };   // block size, entries per 16 blocks (64: 16 blocks = 1024 samples)
    for (auto [block, expected] : cases)
    {
        NewProjectAudioProcessor p;
        p.prepareToPlay (48000.0, 4096);
        EXPECT_EQ (historyEntriesAfter (p, 16, block), expected) << block;
    }

    // Bypass stops the history; it resumes where it stopped.
    NewProjectAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    setRaw (p, "bypassMode", 1.0f);
    EXPECT_EQ (historyEntriesAfter (p, 10, 512), 0);
    setRaw (p, "bypassMode", 0.0f);
    EXPECT_EQ (historyEntriesAfter (p, 10, 512), 10);
}

TEST (BlockMeters, HoldLastsTwoSecondsPlusAtMostOneBlock)
{
    NewProjectAudioProcessor p;
    setRaw (p, "ceiling", 0.0f);
    p.prepareToPlay (48000.0, 512);
    render (p, 4096, { 512 }, silence);
    render (p, 512, { 512 }, sine (0.5f));   // one burst
    int samples = 0;
    float held = 0.0f;
    while ((held == 0.0f || p.outputHoldL.load() > 0.0f) && samples < 4 * 48000)
    {
        render (p, 512, { 512 }, silence);
        samples += 512;
        held = std::max (held, p.outputHoldL.load());
    }
    EXPECT_GT (held, 0.45f);
    EXPECT_EQ (p.outputHoldL.load(), 0.0f);
    // The burst leaves the output after the latency and is held for 2 s plus at
    // most one block from the last block it touched.
    const int latency = p.getLatencySamples();
    EXPECT_GE (samples, 96000 + latency);
    EXPECT_LE (samples, 96000 + latency + 3 * 512);
}

TEST (BlockMeters, SteadySineReadsSteadyAtEveryBlockSize)
{
    // The ballistic value approaches the peak and stays: it never falls below
    // the block's own peak, even when the block catches the sine off its crest.
    for (int block : { 64, 512, 4096 })
    {
        NewProjectAudioProcessor p;
        setRaw (p, "ceiling", 0.0f);
        p.prepareToPlay (48000.0, 4096);
        auto source = sine (0.5f);
        render (p, 48000, { block }, source);
        float lowest = 1.0f, highest = 0.0f;
        for (int k = 0; k < 40; ++k)
        {
            render (p, block, { block }, source);
            lowest = std::min (lowest, p.outputPeakL.load());
            highest = std::max (highest, p.outputPeakL.load());
        }
        EXPECT_GT (lowest, 0.49f) << block;
        EXPECT_LT (highest - lowest, 0.01f) << block;
    }
}

TEST (BlockMeters, MidSidePeaksAreHalfTheLeftPeak)
{
    NewProjectAudioProcessor p;
    setRaw (p, "msMode", 1.0f);
    setRaw (p, "ceiling", 0.0f);
    setRaw (p, "oversampling", 0.0f);
    p.prepareToPlay (48000.0, 512);
    render (p, 48000, { 512 }, sine (0.6f));
    EXPECT_NEAR (p.outputPeakL.load(), 0.3f, 0.01f);
    EXPECT_NEAR (p.outputPeakR.load(), 0.3f, 0.01f);
    EXPECT_TRUE (p.msModeActive.load());
}

TEST (BlockMeters, ResetClearsWhatItShouldAndLeavesTheRest)
{
    NewProjectAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    render (p, 48000, { 512 }, sine (3.0f));
    ASSERT_LT (p.grMaxSinceResetDb.load(), -3.0f);
    ASSERT_LT (p.grSinceLastReadDb.load(), -3.0f);
    // Let the loud signal leave the output; the holds still show it.
    render (p, 4096, { 512 }, silence);
    ASSERT_GT (p.outputHoldL.load(), 0.5f);
    const int historyIndex = p.peakHistoryIndex.load();

    // The RESET button clears the published values, then asks the audio thread.
    p.grMaxSinceResetDb = 0.0f;
    p.outputPeakL = 0.0f;
    p.outputHoldL = 0.0f;
    p.meterResetRequest = true;
    render (p, 512, { 512 }, silence);
    EXPECT_FALSE (p.meterResetRequest.load());
    EXPECT_EQ (p.outputHoldL.load(), 0.0f) << "holds cleared by the reset, not re-armed by the old peak";
    EXPECT_LT (p.grSinceLastReadDb.load(), -3.0f) << "the editor's own minimum is not touched";
    EXPECT_EQ (p.peakHistoryIndex.load(), historyIndex + 1) << "the history carries on";
    EXPECT_EQ (p.loudnessTracker.blockPowerCount(), 0) << "loudness starts again";
}

TEST (BlockMeters, TruePeakMeterReadsTheLimitedOutput)
{
    NewProjectAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    auto loud = sine (4.0f);
    // The analysis runs on worker threads: give them time between blocks.
    for (int b = 0; b < 200; ++b)
    {
        render (p, 512, { 512 }, loud);
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }
    const float bar = p.truePeakLDb.load();
    EXPECT_LE (bar, -1.0f) << "the ceiling holds on true peaks";
    EXPECT_GT (bar, -1.6f);
    EXPECT_LE (p.max3sDb.load(), -1.0f);
    EXPECT_GT (p.max3sDb.load(), -1.6f);
    EXPECT_FALSE (p.truePeakClipL.load());
    EXPECT_EQ (p.truePeakRDb.load(), -144.0f) << "silent right channel";

    // RESET: the window and bars start again.
    p.meterResetRequest = true;
    render (p, 64, { 64 }, silence);
    EXPECT_EQ (p.max3sDb.load(), -144.0f);
}
