// The meter display's per-tick step (message thread) and the segment
// arithmetic of the bars (pure, any thread).
#include "editor/MeterDisplay.h"

#include "editor/EditorLayout.h"

#include <algorithm>
#include <cmath>

namespace
{
using velmora::editor::meters::kTickSeconds;

// The floor of the output bars and holds, in dB; linearToDisplayDb maps zero or negative linear
// values onto it.
constexpr float kFloorDb = -60.0f;

/** A bar's displayed level: instant rise, then a fall from 8 dB/s near the
    floor to 28 dB/s at 0 dB, never below the floor. */
float followLevel (float level, float x) noexcept
{
    // A louder input is taken at once; no rise time.
    if (x > level)
        return x;
    // The fall rate grows linearly with the level: at -30 dB it is 8 + 30 * 20 / 60 = 18 dB/s, 0.6
    // dB per tick. A level below the floor (the true-peak bars start at -144) is lifted to the
    // floor on its next falling tick.
    const float rate = level < kFloorDb ? 8.0f : 8.0f + (std::min (level, 0.0f) + 60.0f) * 20.0f / 60.0f;
    return std::max (level - rate * kTickSeconds, kFloorDb);
}

float linearToDisplayDb (float linear) noexcept
{
    return linear > 0.0f ? std::max (20.0f * std::log10 (linear), kFloorDb) : kFloorDb;
}

void followOutputHold (float& hold, float published) noexcept
{
    // A published hold replaces the displayed one outright; with none (0) the hold sinks 0.25 dB
    // per tick, 7.5 dB/s, to the floor.
    hold = published > 0.0f ? linearToDisplayDb (published) : std::max (hold - 0.25f, kFloorDb);
}

/** A held read-out or marker: a value beyond it (above for peaks, below for
    gain reduction) is taken at once and held for 2 s; then it returns 0.1 dB
    per tick toward `rest`. */
void followHeldValue (float& held, float& timer, float x, bool peaksUp, float rest) noexcept
{
    // For gain reduction `peaksUp` is false, so a deeper (more negative) reduction is the one
    // captured, and `rest` 0 is where it returns.
    if (peaksUp ? x > held : x < held)
    {
        held = x;
        timer = 2.0f;
    }
    else if (timer > 0.0f)
        timer -= kTickSeconds;
    else
        held = peaksUp ? std::max (held - 0.1f, rest) : std::min (held + 0.1f, rest);
}

void followClipLamp (bool& lit, float& timer, bool clipSeen) noexcept
{
    if (clipSeen)
    {
        lit = true;
        timer = 2.0f;
    }
    // A clip sets the timer and this same tick already spends one tick of it, so the lamp stays
    // lit about 2 s after the last clip.
    if (timer > 0.0f)
    {
        timer -= kTickSeconds;
        if (timer <= 0.0f)
            lit = false;
    }
}
} // namespace

void MeterDisplayState::advanceLevels (const MeterInputs& in) noexcept
{
    const float g = in.grSinceLastReadDb;
    // A deeper block reduction is shown at once; otherwise the bar shrinks by 0.51 each tick: -10
    // dB gives -5.1, then -2.6.
    grLevel = g < grLevel ? g : 0.51f * grLevel;
    maxGr = in.grMaxSinceResetDb;

    // The marker follows the bar down, holds 60 ticks, then climbs 0.04 dB per tick (1.2 dB/s)
    // back to 0.
    if (grMarker > grLevel)
    {
        grMarker = grLevel;
        grMarkerHoldTicks = 60;
    }
    else if (grMarkerHoldTicks > 0)
        --grMarkerHoldTicks;
    else
        grMarker = std::min (grMarker + 0.04f, 0.0f);

    // The read-out follows the raw block gain, the marker the displayed bar.
    followHeldValue (grReadout, grReadoutTimer, g, false, 0.0f);

    outLevelL = followLevel (outLevelL, linearToDisplayDb (in.outputPeakL));
    outLevelR = followLevel (outLevelR, linearToDisplayDb (in.outputPeakR));
    followOutputHold (outHoldL, in.outputHoldL);
    followOutputHold (outHoldR, in.outputHoldR);

    tpLevelL = followLevel (tpLevelL, in.truePeakLDb);
    tpLevelR = followLevel (tpLevelR, in.truePeakRDb);
    truePeakReadout = in.resetPending ? -144.0f : in.max3sDb;
    followHeldValue (tpHoldL, tpHoldTimerL, in.truePeakLDb, true, -144.0f);
    followHeldValue (tpHoldR, tpHoldTimerR, in.truePeakRDb, true, -144.0f);
}

void MeterDisplayState::advanceLamps (bool clipSeenL, bool clipSeenR) noexcept
{
    followClipLamp (clipLitL, clipTimerL, clipSeenL);
    followClipLamp (clipLitR, clipTimerR, clipSeenR);
    // The pulse completes one cycle in about 27 ticks (0.9 s of tick time); subtracting the floor
    // keeps the phase in [0, 1).
    const float next = pulsePhase + 0.036666669f;
    pulsePhase = next - std::floor (next);
}

//==============================================================================
namespace velmora::editor::meters
{
float levelFraction (float db) noexcept
{
    // -24 dB gives 0.5; anything above 0 dB gives 1.
    return db < -48.0f ? 0.0f : (std::min (db, 0.0f) + 48.0f) / 48.0f;
}

int roundAway (float x) noexcept { return (int) std::round (x); }

// With 40 segments at -12 dB: 40 * 0.75 = 30 lit.
int litSegments (int n, float levelDb) noexcept { return roundAway ((float) n * levelFraction (levelDb)); }

int greyLevel (int i, int n) noexcept
{
    // A single segment would divide by zero; it takes the bottom grey.
    return (int) std::floor ((0.32f + 0.68f * (float) i / (float) std::max (1, n - 1)) * 255.0f);
}

juce::Colour outputSegmentColour (int i, int n) noexcept
{
    const auto v = (juce::uint8) greyLevel (i, n);
    return juce::Colour (v, v, v);
}

juce::Colour truePeakSegmentColour (int i, int n) noexcept
{
    const float v = (float) greyLevel (i, n);
    // Scaling the grey keeps the bottom at (30, 50, 81) and the top at (96, 158, 255).
    return juce::Colour ((juce::uint8) std::floor (0.38f * v), (juce::uint8) std::floor (0.62f * v), (juce::uint8) v);
}

int holdSegment (int n, float holdDb) noexcept
{
    // Written as a negation so that a NaN also shows no hold. Between -49 and -48 the fraction is
    // 0, and the clamp still shows the bottom segment.
    if (! (holdDb > -49.0f) || n <= 0)
        return 0;
    return std::clamp (roundAway ((float) n * levelFraction (holdDb)), 1, n);
}

int grLitSegments (int n, float grDb) noexcept
{
    // -10 dB lights half the bar; positive values light none, -20 dB and deeper all.
    return roundAway ((float) n * std::clamp (grDb / -20.0f, 0.0f, 1.0f));
}

juce::Colour grSegmentColour (int i, int lit) noexcept
{
    // The top lit segment is (255, 56, 56); the bottom one darkens to (89, 19, 19) however many
    // are lit.
    const float t = (1.0f - 0.65f * (float) i / (float) std::max (1, lit - 1)) * 255.0f;
    const auto dark = (juce::uint8) std::floor (0.22f * t);
    return juce::Colour ((juce::uint8) std::floor (t), dark, dark);
}

std::optional<int> grMarkerY (int top, int usable, float markerDb) noexcept
{
    if (! (markerDb < -0.1f))
        return std::nullopt;
    // Measured down from the top: usable 120 at -10 dB puts the marker at top + 60.
    return roundAway ((float) top + (float) usable * std::clamp (markerDb / -20.0f, 0.0f, 1.0f));
}

std::optional<int> ceilingLineY (int bottom, int n, float ceilingDb) noexcept
{
    if (! (ceilingDb > -48.0f))
        return std::nullopt;
    // Snapped to the 3 px segment pitch: 40 segments at -12 dB give bottom - 90.
    return bottom - 3 * juce::roundToInt ((float) n * levelFraction (ceilingDb));
}

std::optional<int> truePeakHoldY (int bottom, int usable, float holdDb) noexcept
{
    if (! (holdDb > -49.0f))
        return std::nullopt;
    // Not snapped: usable 120 at -12 dB gives bottom - 90 exactly.
    return roundAway ((float) bottom - (float) usable * levelFraction (holdDb));
}

int scaleLabelCentreY (int bottom, int n, float fraction) noexcept
{
    // On the same grid as ceilingLineY, one pixel lower.
    return bottom - 3 * juce::roundToInt ((float) n * fraction) + 1;
}

BarGeometry ledBarGeometry (const Rect& area, float s) noexcept
{
    const int lamp = std::min (scaled (7, s), area.getHeight());
    BarGeometry g;
    g.top = area.getY() + lamp;
    // At s = 1 and height 150: lamp 7, usable 150 - 21 = 129, n = 43. The clamp makes a small area
    // give no segments.
    g.usable = std::max (area.getHeight() - (scaled (14, s) + lamp), 0);
    g.n = segmentCount (g.usable);
    g.bottom = g.top + g.usable;
    return g;
}

BarGeometry truePeakBarGeometry (const Rect& areaBelowLamp, float s) noexcept
{
    BarGeometry g;
    g.top = areaBelowLamp.getY();
    g.usable = std::max (areaBelowLamp.getHeight() - scaled (14, s), 0);
    g.n = segmentCount (g.usable);
    g.bottom = g.top + g.usable;
    return g;
}

BarGeometry scaleGeometry (const Rect& area, float s) noexcept
{
    BarGeometry g;
    g.top = area.getY() + scaled (7, s);
    // For any area at least the lamp strip high this gives the same top and usable as
    // ledBarGeometry, so the labels sit on the bars' segment grid.
    g.usable = std::max (std::max (area.getHeight() - scaled (7, s), 0) - scaled (14, s), 0);
    g.n = segmentCount (g.usable);
    g.bottom = g.top + g.usable;
    return g;
}

MeterGroup computeMeterGroup (const Rect& meterArea, float s) noexcept
{
    MeterGroup m;
    m.a = scaled (5, s);
    m.b = scaled (18, s);
    m.c = scaled (12, s);
    Rect rest = meterArea;
    m.labelRow = rest.removeFromTop (scaled (22, s));
    m.unitRow = rest.removeFromTop (scaled (14, s));
    m.barsY = rest.getY();
    m.barsHeight = std::max (rest.getHeight() - scaled (14, s), 0);

    // Five bars plus two empty bar-wide columns, one between the output pair and the
    // gain-reduction bar and one after it, as the offsets below show; at s = 1: 10 + 36 + 84 = 130
    // px. A narrower area pins the group to its left edge.
    const int groupWidth = 2 * m.a + 2 * m.b + 7 * m.c;
    m.x0 = meterArea.getX() + std::max (0, (meterArea.getWidth() - groupWidth) / 2);
    const auto column = [&] (int x, int w) { return Rect (x, m.barsY, w, m.barsHeight); };
    const int x0 = m.x0, a = m.a, b = m.b, c = m.c;
    m.leftScale = column (x0, b);
    m.outL = column (x0 + b, c);
    m.outR = column (x0 + b + c + a, c);
    m.gr = column (x0 + b + a + 3 * c, c);
    m.tpL = column (x0 + b + a + 5 * c, c);
    m.tpR = column (x0 + b + 2 * a + 6 * c, c);
    m.rightScale = column (x0 + b + 2 * a + 7 * c, b);
    return m;
}

Rect channelTagBox (const Rect& bar, const MeterGroup& group, float s) noexcept
{
    // A 20-wide box centred under the bar, starting one pixel into the bottom tag row that the bar
    // geometries leave free.
    return { bar.getX() + group.c / 2 - scaled (10, s), group.barsY + group.barsHeight + scaled (1, s) - scaled (14, s),
             scaled (20, s), scaled (12, s) };
}
} // namespace velmora::editor::meters
