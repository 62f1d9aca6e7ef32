#pragma once
// What the meters and read-out cells show, with their holds and timers, kept
// by the editor and advanced once per tick of its timer; and the arithmetic of
// the segment bars as pure functions. The state is message-thread only; the
// pure functions may be called from any thread.
#include <juce_graphics/juce_graphics.h>

#include <optional>

/** The processor's published values that one meter step reads. */
struct MeterInputs
{
    float grSinceLastReadDb = 0.0f; // taken from the processor with an exchange
    float grMaxSinceResetDb = 0.0f;
    float outputPeakL = 0.0f, outputPeakR = 0.0f; // linear
    float outputHoldL = 0.0f, outputHoldR = 0.0f; // linear, 0 = no hold
    float truePeakLDb = -144.0f, truePeakRDb = -144.0f, max3sDb = -144.0f;
    bool resetPending = false; // the meter reset request is still set
};

/** The displayed meter state, in the editor as `meterDisplay`. Levels in dB
    (-144 stands for no value), timers in seconds. */
struct MeterDisplayState
{
    float outLevelL = -60.0f, outLevelR = -60.0f;
    float outHoldL = -60.0f, outHoldR = -60.0f;
    float tpLevelL = -144.0f, tpLevelR = -144.0f;
    float truePeakReadout = -144.0f;
    float tpHoldL = -144.0f, tpHoldR = -144.0f;
    float tpHoldTimerL = 0.0f, tpHoldTimerR = 0.0f;
    float grLevel = 0.0f;
    float grMarker = 0.0f;
    int grMarkerHoldTicks = 0;
    float grReadout = 0.0f;
    float grReadoutTimer = 0.0f;
    float maxGr = 0.0f;
    float integratedLufs = -144.0f;
    float psr = -144.0f;
    float loudnessRange = 0.0f;
    bool clipLitL = false, clipLitR = false;
    float clipTimerL = 0.0f, clipTimerR = 0.0f;
    float pulsePhase = 0.0f;

    /** What the RESET button clears: read-outs, holds and lamps. The bars, the
        gain-reduction marker and the pulse keep their values and fall back at
        their own rates. */
    void clearForReset() noexcept
    {
        clipLitL = clipLitR = false;
        clipTimerL = clipTimerR = tpHoldTimerL = tpHoldTimerR = 0.0f;
        grLevel = grReadout = grReadoutTimer = maxGr = loudnessRange = 0.0f;
        outHoldL = outHoldR = -60.0f;
        truePeakReadout = tpHoldL = tpHoldR = integratedLufs = psr = -144.0f;
    }

    /** One tick of the bars, holds, gain-reduction marker and read-out, and
        the TRUE PEAK read-out. */
    void advanceLevels (const MeterInputs& in) noexcept;

    /** One tick of the clip lamps (`clipSeen`: the engine reported a clip since
        the last tick) and of the pulse. */
    void advanceLamps (bool clipSeenL, bool clipSeenR) noexcept;
};

namespace velmora::editor::meters
{
using Rect = juce::Rectangle<int>;

/** One tick counts as 1/30 s, although the timer fires every 33 ms. */
constexpr float kTickSeconds = 1.0f / 30.0f;

/** Where a level sits on the -48..0 dB scale of the bars: 0 below -48, 1 at 0 dB and above. */
float levelFraction (float db) noexcept;

/** Rounded to the nearest integer, halves away from zero. */
int roundAway (float x) noexcept;

/** Segments (2 px high, 3 px pitch) that fit a usable height; 0 for none. */
constexpr int segmentCount (int usable) noexcept { return usable > 0 ? usable / 3 : 0; }

/** Lit segments of an n-segment bar at a level. */
int litSegments (int n, float levelDb) noexcept;

/** Grey value of segment i (0 at the bottom) of an n-segment output bar:
    81 at the bottom to 255 at the top; a bar of one segment is 81. */
int greyLevel (int i, int n) noexcept;

/** The output bar's lit segment colour. */
juce::Colour outputSegmentColour (int i, int n) noexcept;

/** The true-peak bar's lit segment colour: a blue from (30, 50, 81) to (96, 158, 255). */
juce::Colour truePeakSegmentColour (int i, int n) noexcept;

/** The output hold marker's segment (1 = bottom .. n), or 0 for none (at -49 dB and below). */
int holdSegment (int n, float holdDb) noexcept;

/** Lit segments of the gain-reduction bar, which spans 0 to -20 dB from the top. */
int grLitSegments (int n, float grDb) noexcept;

/** Colour of lit segment i (0 at the top) of a gain-reduction bar with `lit` lit segments. */
juce::Colour grSegmentColour (int i, int lit) noexcept;

/** Centre row of the gain-reduction marker, none above -0.1 dB. */
std::optional<int> grMarkerY (int top, int usable, float markerDb) noexcept;

/** Row of the ceiling line on a true-peak bar (on the segment grid), none at -48 dB and below. */
std::optional<int> ceilingLineY (int bottom, int n, float ceilingDb) noexcept;

/** Centre row of a true-peak hold marker (continuous), none at -49 dB and below. */
std::optional<int> truePeakHoldY (int bottom, int usable, float holdDb) noexcept;

/** Centre row of a scale label at a fraction of the scale (dB + 48) / 48. */
int scaleLabelCentreY (int bottom, int n, float fraction) noexcept;

/** A bar's segment column: n segments from `bottom` upwards (or from `top` down). */
struct BarGeometry
{
    int top = 0, bottom = 0, usable = 0, n = 0;
};

/** An output or gain-reduction bar: a lamp-high strip at the top, the tag row
    at the bottom, the segments between. */
BarGeometry ledBarGeometry (const Rect& area, float s) noexcept;

/** A true-peak bar below its clip lamp: the tag row at the bottom. */
BarGeometry truePeakBarGeometry (const Rect& areaBelowLamp, float s) noexcept;

/** A dB scale beside the bars. */
BarGeometry scaleGeometry (const Rect& area, float s) noexcept;

/** The meter group inside the meter area, left to right: scale, output L and
    R, gain reduction, true-peak L and R, scale. */
struct MeterGroup
{
    Rect labelRow, unitRow;
    int barsY = 0, barsHeight = 0;
    int x0 = 0, a = 0, b = 0, c = 0; // gap, scale width, bar width
    Rect leftScale, outL, outR, gr, tpL, tpR, rightScale;
};

MeterGroup computeMeterGroup (const Rect& meterArea, float s) noexcept;

/** The box of a channel tag under a bar. */
Rect channelTagBox (const Rect& bar, const MeterGroup& group, float s) noexcept;
} // namespace velmora::editor::meters
