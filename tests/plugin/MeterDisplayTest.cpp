// The meter display's per-tick ballistics, holds, lamps and pulse, and the
// segment arithmetic of the bars, as tables over the pure functions.
#include "editor/EditorLayout.h"
#include "editor/EditorTexts.h"
#include "editor/MeterDisplay.h"
#include "metering/LoudnessTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <vector>

namespace meters = velmora::editor::meters;

namespace
{
// A default MeterInputs stands for a tick with no signal: the output bars fall, the true-peak bar
// sits on its -60 dB floor and its hold reads -144, the no-value level.
MeterInputs silence() { return {}; }

// Linear 1.0 on both peaks and both holds, which the display shows as 0 dB.
MeterInputs fullScale()
{
    MeterInputs in;
    in.outputPeakL = in.outputPeakR = 1.0f;
    in.outputHoldL = in.outputHoldR = 1.0f;
    return in;
}
} // namespace

//==============================================================================
TEST (MeterBallistics, FullScaleThenSilenceFallsFasterNearTheTopAndStopsAtTheFloor)
{
    MeterDisplayState m;
    // The first loud tick sets bar and hold straight to 0 dB, with no attack ramp.
    m.advanceLevels (fullScale());
    EXPECT_EQ (m.outLevelL, 0.0f);
    EXPECT_EQ (m.outHoldL, 0.0f);

    // The engine's hold has ended: the bar falls at 28 dB/s from 0 dB, the
    // marker sinks 0.25 dB per tick.
    m.advanceLevels (silence());
    // 28 dB/s over one tick is 28 / 30 = 0.93333 dB, so these expectations assume 30 ticks per
    // second.
    EXPECT_NEAR (m.outLevelL, -0.93333f, 1e-4f);
    EXPECT_NEAR (m.outLevelR, -0.93333f, 1e-4f);
    EXPECT_FLOAT_EQ (m.outHoldL, -0.25f);

    // Each row starts a fresh state at `from` and checks one tick later. The rates, 18 dB/s at -30
    // and 8.33 dB/s at -59, fit a fall of 28 dB/s less 1 dB/s per 3 dB below zero.
    struct Case
    {
        float from, expected; // one tick of falling from a level
    };
    // -59.9 would drop about 0.28 dB, but it is clamped to the -60 floor, which then stays put.
    for (const auto& c : { Case { -30.0f, -30.0f - 18.0f / 30.0f }, Case { -59.0f, -59.0f - (8.0f + 20.0f / 60.0f) / 30.0f },
                           Case { -59.9f, -60.0f }, Case { -60.0f, -60.0f } })
    {
        MeterDisplayState falling;
        falling.outLevelL = c.from;
        falling.advanceLevels (silence());
        EXPECT_NEAR (falling.outLevelL, c.expected, 1e-4f) << c.from;
    }

    // The hold alone needs 60 / 0.25 = 240 ticks to reach the floor, so 400 ticks bring both the
    // bar and the hold all the way down.
    for (int tick = 0; tick < 400; ++tick)
        m.advanceLevels (silence());
    // An exact comparison: the floor is clamped, not approached.
    EXPECT_EQ (m.outLevelL, -60.0f);
    EXPECT_EQ (m.outHoldL, -60.0f);
}

TEST (MeterBallistics, OneBlockOfSixDbGainReductionDecaysHoldsAndReturns)
{
    MeterDisplayState m;
    MeterInputs block;
    block.grSinceLastReadDb = -6.0f;
    block.grMaxSinceResetDb = -6.0f;
    // A single tick of -6 dB moves the bar, marker, read-out and maximum to -6 at once.
    m.advanceLevels (block);
    EXPECT_EQ (m.grLevel, -6.0f);
    EXPECT_EQ (m.grMarker, -6.0f);
    EXPECT_EQ (m.grReadout, -6.0f);
    EXPECT_EQ (m.maxGr, -6.0f);

    MeterInputs none;
    // Only the maximum since reset is carried on, so the bar decays while the maximum stays.
    none.grMaxSinceResetDb = -6.0f;
    // Each tick multiplies by 0.51: -6 × 0.51 = -3.06, × 0.51 = -1.5606, × 0.51 = -0.795906.
    const float levels[] { -3.06f, -1.5606f, -0.795906f };
    for (float expected : levels)
    {
        m.advanceLevels (none);
        EXPECT_NEAR (m.grLevel, expected, 1e-5f);
    }
    // Ticks 4 to 60 bring the count to 60 ticks, that is 2 s, after the block.
    for (int tick = 4; tick <= 60; ++tick)
        m.advanceLevels (none);
    // Tick 60 after the block: the marker is still held, the read-out too.
    EXPECT_EQ (m.grMarker, -6.0f);
    EXPECT_EQ (m.grReadout, -6.0f);

    m.advanceLevels (none); // 61: the marker starts to return; the read-out's 2 s end on this tick
    // The marker returns 0.04 dB per tick, so -6 goes to -5.96 and then -5.92.
    EXPECT_NEAR (m.grMarker, -5.96f, 1e-5f);
    EXPECT_EQ (m.grReadout, -6.0f);
    m.advanceLevels (none); // 62: the read-out returns 0.1 dB per tick
    EXPECT_NEAR (m.grMarker, -5.92f, 1e-5f);
    EXPECT_NEAR (m.grReadout, -5.9f, 1e-5f);
    // maxGr follows grMaxSinceResetDb, which is still -6.
    EXPECT_EQ (m.maxGr, -6.0f);

    // These 200 ticks cover the marker's 150 ticks of 0.04 dB and the read-out's 60 ticks of 0.1
    // dB.
    for (int tick = 0; tick < 200; ++tick)
        m.advanceLevels (none);
    // The bar's factor of 0.51 per tick ends on the smallest float below 0,
    // which the marker then follows: nothing that reaches a pixel.
    EXPECT_NEAR (m.grLevel, 0.0f, 1e-30f);
    EXPECT_NEAR (m.grMarker, 0.0f, 1e-30f);
    EXPECT_EQ (m.grReadout, 0.0f);
}

TEST (MeterBallistics, NoReadOutShowsMinusZero)
{
    using namespace velmora::editor;

    // A block with nothing to limit can leave a gain a hair below unity.
    MeterDisplayState m;
    MeterInputs block;
    block.grSinceLastReadDb = block.grMaxSinceResetDb = -8.6e-7f;
    // -8.6e-7 dB rounds to zero. Read-out texts 1 and 2 are the gain-reduction read-out and maxGr,
    // in the order of `cells` below.
    m.advanceLevels (block);
    auto texts = readoutValueTexts (m);
    EXPECT_EQ (texts[1], "0.0 dB");
    EXPECT_EQ (texts[2], "0.0 dB");

    // Each read-out cell, fed values around zero: only what rounds away from
    // zero keeps its sign.
    float MeterDisplayState::*const cells[] { &MeterDisplayState::integratedLufs, &MeterDisplayState::grReadout,
                                              &MeterDisplayState::maxGr, &MeterDisplayState::truePeakReadout,
                                              &MeterDisplayState::psr, &MeterDisplayState::loudnessRange };
    // Parallel to `cells`: read-out text i belongs to cells[i] and carries units[i].
    const char* const units[] { " LUFS", " dB", " dB", " dBTP", " dB", " LU" };
    // Each pair is a value and its expected digits. The exact half -6.25 is shown as -6.2.
    const std::pair<float, const char*> values[] {
        { -0.0f, "0.0" }, { -8.9e-16f, "0.0" }, { -0.049f, "0.0" }, { 0.02f, "0.0" }, { -0.06f, "-0.1" }, { -6.25f, "-6.2" },
    };
    for (size_t cell = 0; cell < std::size (cells); ++cell)
        for (const auto& [value, text] : values)
        {
            MeterDisplayState state;
            // The pointer to member writes one field of a fresh state. Only the text at that index
            // is compared.
            state.*cells[cell] = value;
            EXPECT_EQ (readoutValueTexts (state)[cell], juce::String (text) + units[cell]) << "cell " << cell << ", " << value;
        }

    // The knobs' value texts share the formatting.
    EXPECT_EQ (decibelText (-0.01), "0.0 dB");
    // general() also drops the sign of negative zero.
    EXPECT_EQ (general (-0.0f), "0");

    // A steady tone: the loudness range's two percentiles fall on equal
    // short-term values and differ only by rounding, here below zero.
    quillmar::dsp::LoudnessTracker tracker (1000);
    tracker.prepare (48000.0);
    // 480 samples at 48 kHz make 10 ms. The sine repeats every 48 samples, so each block ends in
    // phase with the next and the blocks join without a step.
    std::vector<float> tone (480);
    for (int n = 0; n < 480; ++n)
        tone[(size_t) n] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (n % 48) / 48.0);
    // 410 blocks make 4.1 s of tone. The range is checked after every tenth block, that is every
    // 100 ms.
    for (int b = 0; b < 410; ++b)
    {
        // The same buffer is passed for both channels.
        tracker.addBlock (tone.data(), tone.data(), 2, 480);
        if (b % 10 == 9)
        {
            MeterDisplayState state;
            state.loudnessRange = tracker.loudnessRangeLu();
            // Text 5 is the loudness range. Rounding noise below zero must not show a sign.
            EXPECT_EQ (readoutValueTexts (state)[5], "0.0 LU") << "after " << (b + 1) * 10 << " ms: " << state.loudnessRange;
        }
    }
}

TEST (MeterBallistics, TruePeakBarsHoldsAndReadOut)
{
    MeterDisplayState m;
    // With no true-peak value the bar settles on -60 while the hold keeps the -144 no-value level.
    m.advanceLevels (silence()); // no value yet: the bar settles on the floor
    EXPECT_EQ (m.tpLevelL, -60.0f);
    EXPECT_EQ (m.tpHoldL, -144.0f);

    MeterInputs peak;
    peak.truePeakLDb = -3.0f;
    peak.max3sDb = -3.0f;
    // Only the left input is set, so only the left bar and hold rise. The read-out follows
    // max3sDb.
    m.advanceLevels (peak);
    EXPECT_EQ (m.tpLevelL, -3.0f);
    EXPECT_EQ (m.tpLevelR, -60.0f);
    EXPECT_EQ (m.tpHoldL, -3.0f);
    EXPECT_EQ (m.truePeakReadout, -3.0f);

    MeterInputs after;
    after.max3sDb = -3.0f;
    // The hold lasts 2 s, which is 60 ticks, and is still -3 through the 61st tick after the peak.
    for (int tick = 1; tick <= 61; ++tick)
        m.advanceLevels (after);
    EXPECT_EQ (m.tpHoldL, -3.0f) << "held for 2 s, in single precision through the 61st tick";
    m.advanceLevels (after);
    // After the hold it falls 0.1 dB per tick.
    EXPECT_NEAR (m.tpHoldL, -3.1f, 1e-5f);

    after.resetPending = true;
    m.advanceLevels (after);
    // The read-out shows -144 even though max3sDb still reads -3.
    EXPECT_EQ (m.truePeakReadout, -144.0f) << "no value while the engine has not taken the reset";
}

TEST (MeterBallistics, AClipLightsItsOwnLampForSixtyTicksWithThePulse)
{
    MeterDisplayState m;
    // Each flag lights its own lamp. The lighting tick counts as the first of the 60 lit ticks.
    m.advanceLamps (true, false);
    EXPECT_TRUE (m.clipLitL);
    EXPECT_FALSE (m.clipLitR);
    for (int tick = 1; tick < 60; ++tick)
    {
        m.advanceLamps (false, false);
        ASSERT_TRUE (m.clipLitL) << tick;
    }
    // This is the 60th tick after the clip, and the lamp goes out.
    m.advanceLamps (false, false);
    EXPECT_FALSE (m.clipLitL);
    EXPECT_FALSE (m.clipLitR);

    // 61 ticks of 0.036666669 wrap the phase twice.
    EXPECT_NEAR (m.pulsePhase, 61 * 0.036666669f - 2.0f, 1e-4f);
    MeterDisplayState one;
    one.advanceLamps (false, false);
    EXPECT_FLOAT_EQ (one.pulsePhase, 0.036666669f);
}

TEST (MeterBallistics, ResetClearsReadOutsHoldsAndLampsButNotTheBars)
{
    MeterDisplayState m;
    MeterInputs loud = fullScale();
    loud.grSinceLastReadDb = loud.grMaxSinceResetDb = -8.0f;
    loud.truePeakLDb = loud.truePeakRDb = loud.max3sDb = 0.5f;
    m.advanceLevels (loud);
    m.advanceLamps (true, true);
    m.integratedLufs = -9.0f;
    m.psr = 7.0f;
    m.loudnessRange = 3.0f;
    // A copy, so the fields kept by the reset can be compared after it.
    const auto before = m;

    m.clearForReset();
    EXPECT_FALSE (m.clipLitL || m.clipLitR);
    // Timers, the gain-reduction bar and read-out, maxGr and the loudness range return to 0. The
    // output holds return to the -60 floor, and the true-peak and loudness read-outs return to
    // -144.
    for (float v : { m.clipTimerL, m.clipTimerR, m.tpHoldTimerL, m.tpHoldTimerR, m.grLevel, m.grReadout,
                     m.grReadoutTimer, m.maxGr, m.loudnessRange })
        EXPECT_EQ (v, 0.0f);
    EXPECT_EQ (m.outHoldL, -60.0f);
    EXPECT_EQ (m.outHoldR, -60.0f);
    for (float v : { m.truePeakReadout, m.tpHoldL, m.tpHoldR, m.integratedLufs, m.psr })
        EXPECT_EQ (v, -144.0f);
    // Kept: the bars and the marker fall back at their own rates.
    EXPECT_EQ (m.outLevelL, before.outLevelL);
    EXPECT_EQ (m.outLevelR, before.outLevelR);
    EXPECT_EQ (m.tpLevelL, before.tpLevelL);
    EXPECT_EQ (m.tpLevelR, before.tpLevelR);
    EXPECT_EQ (m.grMarker, before.grMarker);
    EXPECT_EQ (m.grMarkerHoldTicks, before.grMarkerHoldTicks);
    EXPECT_EQ (m.pulsePhase, before.pulsePhase);
}

//==============================================================================
TEST (MeterSegments, LitSegmentsHoldsAndMarkers)
{
    struct Lit
    {
        float db;
        int lit;
    };
    // 82 segments span -48 to 0 dB at about 0.585 dB each. The lit count rounds to nearest: -47.6
    // is 0.68 of a segment, giving 1, and -47.9 is 0.17, giving 0. Levels above 0 dB clamp to 82.
    for (const auto& c : { Lit { -24.0f, 41 }, Lit { -48.0f, 0 }, Lit { -60.0f, 0 }, Lit { 0.0f, 82 }, Lit { 3.0f, 82 },
                           Lit { -47.9f, 0 }, Lit { -47.6f, 1 } })
        EXPECT_EQ (meters::litSegments (82, c.db), c.lit) << c.db;

    struct Hold
    {
        float db;
        int segment;
    };
    // A hold shows on segment 1 down to -48.5 dB and disappears by -49. A result of 0 means no
    // hold is drawn.
    for (const auto& c : { Hold { -48.5f, 1 }, Hold { -49.0f, 0 }, Hold { -60.0f, 0 }, Hold { -24.0f, 41 },
                           Hold { 0.0f, 82 }, Hold { 6.0f, 82 } })
        EXPECT_EQ (meters::holdSegment (82, c.db), c.segment) << c.db;
    EXPECT_EQ (meters::holdSegment (0, -10.0f), 0);

    // Gain reduction spans 0 to -20 dB from the top.
    for (const auto& c : { Lit { 0.0f, 0 }, Lit { -10.0f, 41 }, Lit { -20.0f, 82 }, Lit { -35.0f, 82 } })
        EXPECT_EQ (meters::grLitSegments (82, c.db), c.lit) << c.db;
    // Gain reduction maps 0 to -20 dB onto 247 pixels from the top at 105. -6 gives 105 + 74.1,
    // shown as 179, and -0.11 gives 106.36, shown as 106. A reduction of 0.1 dB or less draws no
    // marker, and -40 clamps to 352.
    EXPECT_FALSE (meters::grMarkerY (105, 247, -0.1f));
    EXPECT_EQ (meters::grMarkerY (105, 247, -0.11f), 106);
    EXPECT_EQ (meters::grMarkerY (105, 247, -6.0f), 179); // 105 + 74.1
    EXPECT_EQ (meters::grMarkerY (105, 247, -40.0f), 352);

    // The ceiling line sits on the grid; the true-peak hold does not.
    EXPECT_EQ (meters::ceilingLineY (352, 82, -1.0f), 352 - 3 * 80);
    EXPECT_EQ (meters::ceilingLineY (352, 82, 0.0f), 352 - 3 * 82);
    EXPECT_FALSE (meters::ceilingLineY (352, 82, -48.0f));
    EXPECT_EQ (meters::truePeakHoldY (352, 247, -24.0f), 229); // 352 - 123.5, halves away from zero
    EXPECT_EQ (meters::truePeakHoldY (352, 247, -48.5f), 352);
    EXPECT_FALSE (meters::truePeakHoldY (352, 247, -49.0f));
}

TEST (MeterSegments, ColourRampsIncludingASingleSegment)
{
    // Segment 0 gets 81 and the last segment gets 255. A single segment keeps 81, and with two
    // segments index 1 already reaches 255.
    EXPECT_EQ (meters::greyLevel (0, 82), 81);
    EXPECT_EQ (meters::greyLevel (81, 82), 255);
    EXPECT_EQ (meters::greyLevel (0, 1), 81) << "one segment: no division by zero";
    EXPECT_EQ (meters::greyLevel (1, 2), 255);
    EXPECT_EQ (meters::outputSegmentColour (0, 1), juce::Colour (81, 81, 81));
    // The true-peak colour is (96, 158, 255) scaled by the grey level, so at 81 / 255 it becomes
    // (30, 50, 81).
    EXPECT_EQ (meters::truePeakSegmentColour (0, 82), juce::Colour (30, 50, 81));
    EXPECT_EQ (meters::truePeakSegmentColour (81, 82), juce::Colour (96, 158, 255));
    EXPECT_EQ (meters::truePeakSegmentColour (0, 1), juce::Colour (30, 50, 81));

    // The gain-reduction ramp runs the other way: segment 0, at the top where the reduction
    // starts, is the brightest.
    EXPECT_EQ (meters::grSegmentColour (0, 82), juce::Colour (255, 56, 56));
    EXPECT_EQ (meters::grSegmentColour (81, 82), juce::Colour (89, 19, 19));
    EXPECT_EQ (meters::grSegmentColour (0, 1), juce::Colour (255, 56, 56));
}

TEST (MeterSegments, GroupGeometryAtTheDesignSize)
{
    const auto layout = velmora::editor::computeEditorLayout (1120, 510, 40.0f);
    const auto m = meters::computeMeterGroup (layout.meterArea, 1.0f);
    EXPECT_EQ (m.barsY, 98);
    EXPECT_EQ (m.barsHeight, 268);
    EXPECT_EQ (m.x0, 963);
    // Each pair is a column and its expected left edge. All columns share the bars' y and height.
    const std::pair<juce::Rectangle<int>, int> columns[] { { m.leftScale, 963 }, { m.outL, 981 }, { m.outR, 998 },
                                                           { m.gr, 1022 },       { m.tpL, 1046 }, { m.tpR, 1063 },
                                                           { m.rightScale, 1075 } };
    for (const auto& [column, x] : columns)
    {
        EXPECT_EQ (column.getX(), x);
        EXPECT_EQ (column.getY(), 98);
        EXPECT_EQ (column.getHeight(), 268);
    }

    const auto bar = meters::ledBarGeometry (m.outL, 1.0f);
    EXPECT_EQ (bar.n, 82);
    EXPECT_EQ (bar.usable, 247);
    // Segments are 3 pixels, so bottom is 352, and 82 × 3 = 246 puts the top segment at 106.
    EXPECT_EQ (bar.bottom - 3, 349) << "bottom segment";
    EXPECT_EQ (bar.bottom - 3 * 82, 106) << "top segment";
    // The true-peak bar keeps the output bar's bottom and segment count even with 7 pixels taken
    // off its top.
    auto belowLamp = m.tpL;
    belowLamp.removeFromTop (7);
    EXPECT_EQ (meters::truePeakBarGeometry (belowLamp, 1.0f).bottom, bar.bottom);
    EXPECT_EQ (meters::truePeakBarGeometry (belowLamp, 1.0f).n, 82);

    const auto scale = meters::scaleGeometry (m.rightScale, 1.0f);
    // Label centres snap to whole segments: 353 - 3 × round(fraction × 82). For 0.75, 61.5 rounds
    // to 62, giving 167.
    const std::pair<float, int> labels[] { { 1.0f, 107 }, { 0.9375f, 122 }, { 0.875f, 137 },
                                           { 0.75f, 167 }, { 0.5f, 230 },     { 0.0f, 353 } };
    for (const auto& [fraction, y] : labels)
        EXPECT_EQ (meters::scaleLabelCentreY (scale.bottom, scale.n, fraction), y) << fraction;

    EXPECT_EQ (meters::channelTagBox (m.outL, m, 1.0f), juce::Rectangle<int> (977, 353, 20, 12));

    // A window too small for any segment draws none.
    EXPECT_EQ (meters::ledBarGeometry ({ 0, 0, 12, 20 }, 1.0f).n, 0);
    EXPECT_EQ (meters::segmentCount (2), 0);
}

