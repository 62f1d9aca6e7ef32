// Which parts of the window a tick must repaint. Pure; any thread.
#include "editor/RepaintRegions.h"

#include <climits>
#include <cmath>

namespace velmora::editor
{
namespace
{
constexpr float kNone = (float) INT_MIN;

float orNone (const std::optional<int>& y) noexcept { return y ? (float) *y : kNone; }
} // namespace

MeterPicture describeMeters (const MeterDisplayState& m, float ceilingDb, bool msModeActive,
                             const meters::MeterGroup& group, float s) noexcept
{
    using namespace meters;
    MeterPicture p;
    p.midSideTags = msModeActive;

    const auto output = [&] (const Rect& area, float level, float hold) -> std::array<float, 5>
    {
        const auto bar = ledBarGeometry (area, s);
        return { (float) litSegments (bar.n, level), (float) holdSegment (bar.n, hold), 0.0f, 0.0f, 0.0f };
    };
    p.columns[0] = output (group.outL, m.outLevelL, m.outHoldL);
    p.columns[1] = output (group.outR, m.outLevelR, m.outHoldR);

    const auto gr = ledBarGeometry (group.gr, s);
    p.columns[2] = { (float) grLitSegments (gr.n, m.grLevel), orNone (grMarkerY (gr.top, gr.usable, m.grMarker)), 0.0f,
                     0.0f, 0.0f };

    const auto truePeak = [&] (const Rect& column, float level, float hold, bool lamp) -> std::array<float, 5>
    {
        auto below = column;
        below.removeFromTop (std::min (scaled (7, s), column.getHeight()));
        const auto bar = truePeakBarGeometry (below, s);
        return { (float) litSegments (bar.n, level), orNone (ceilingLineY (bar.bottom, bar.n, ceilingDb)),
                 orNone (truePeakHoldY (bar.bottom, bar.usable, hold)), lamp ? 1.0f : 0.0f,
                 lamp ? m.pulsePhase : 0.0f };
    };
    p.columns[3] = truePeak (group.tpL, m.tpLevelL, m.tpHoldL, m.clipLitL);
    p.columns[4] = truePeak (group.tpR, m.tpLevelR, m.tpHoldR, m.clipLitR);
    return p;
}

float statusDotAlpha (float pulsePhase) noexcept
{
    return 0.55f + 0.45f * std::sin (juce::MathConstants<float>::twoPi * pulsePhase);
}

juce::Rectangle<float> statusDotBounds (int width, int headerHeight, float s) noexcept
{
    return { (float) (width - scaled (356, s) - scaled (10, s)), (float) (headerHeight / 2) - 3.5f * s, 7.0f * s,
             7.0f * s };
}

Rect statusTextBounds (int width, int headerHeight, float s) noexcept
{
    return { width - scaled (356, s) - scaled (160, s), 0, scaled (146, s), headerHeight };
}

juce::RectangleList<int> regionsToRepaint (const std::optional<DrawnState>& before, const DrawnState& now,
                                           const EditorLayout& L, const Rect& updateBadgeBounds)
{
    juce::RectangleList<int> regions;
    const Rect window (0, 0, now.width, now.height);
    // The size, the veil over everything and the character colour the knobs
    // draw with reach the whole window.
    if (! before || before->width != now.width || before->height != now.height || before->veil != now.veil
        || before->characterColour != now.characterColour)
    {
        regions.add (window);
        return regions;
    }
    const auto& was = *before;
    const auto& z = L.zones;
    const float s = L.scale;
    const int headerH = z.header.getHeight();

    // Every area runs on to the window's right edge and starts where no text
    // crosses: the framework's renderer blends the last column of any shape
    // cut by a clip's right edge, and of text cut by its left edge, a shade
    // differently from a whole repaint (top and bottom edges are exact). So
    // only these edges keep the pixels exactly as a whole repaint draws them.
    const auto band = [&] (int left, int top, int bottom)
    { regions.add (Rect (left, top - 2, now.width - left, bottom - top + 4)); };
    const auto rowsOf = [&] (int left, const Rect& r) { band (left, r.getY(), r.getBottom()); };

    const auto dot = statusDotBounds (now.width, headerH, s).getSmallestIntegerContainer();
    if (was.status != now.status)
        band (0, 2, headerH - 2); // the status text may come close to the title
    else if (now.status.isNotEmpty() && was.statusDotAlpha != now.statusDotAlpha)
        rowsOf (dot.getX() - 2, dot); // the text ends further left

    if (was.updateNotice != now.updateNotice || was.badgeLit != now.badgeLit)
        rowsOf (0, updateBadgeBounds);

    const int dynamicsX = z.dynamicsColumn.getX();
    if (was.values.attack != now.values.attack || was.values.release != now.values.release
        || was.releaseAccent != now.releaseAccent)
        rowsOf (dynamicsX, L.attackValueRow);
    if (was.values.link != now.values.link)
        rowsOf (dynamicsX, L.linkValueRow);
    if (was.values.mix != now.values.mix)
        rowsOf (z.characterColumn.getX(), L.mixValueRow);

    const int meterX = z.meterColumn.getX();
    const auto group = meters::computeMeterGroup (L.meterArea, s);
    if (was.meters.midSideTags != now.meters.midSideTags)
        rowsOf (meterX, L.meterArea);
    else
    {
        const Rect columns[] { group.outL, group.outR, group.gr, group.tpL, group.tpR };
        for (size_t i = 0; i < now.meters.columns.size(); ++i)
            if (was.meters.columns[i] != now.meters.columns[i])
                rowsOf (meterX, columns[i]);
    }

    const int centreX = z.centreDisplay.getX();
    for (size_t i = 0; i < now.readouts.size(); ++i)
        if (was.readouts[i] != now.readouts[i])
            rowsOf (centreX, L.readoutCells[i]);

    if (was.historyIndex != now.historyIndex || was.displayMode != now.displayMode)
        rowsOf (centreX, L.displayZone);

    regions.clipTo (window);
    return regions;
}
} // namespace velmora::editor
