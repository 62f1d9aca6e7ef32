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

LiveAreas computeLiveAreas (const EditorLayout& L) noexcept
{
    const auto& z = L.zones;
    const float s = L.scale;
    const int width = z.header.getWidth(), headerH = z.header.getHeight();
    LiveAreas a {};

    // The status text ends a few pixels before the dot; each keeps to its side.
    const auto dot = statusDotBounds (width, headerH, s).getSmallestIntegerContainer().expanded (1);
    const auto text = statusTextBounds (width, headerH, s);
    a[statusDotArea] = dot;
    a[statusTextArea] = Rect::leftTopRightBottom (text.getX() - 2, 0, std::min (text.getRight() + 1, dot.getX()),
                                                  headerH);
    a[updateNoticeArea] = L.updateBadge;

    // Value rows across their whole column (no child crosses a column's
    // edge), with a row more above and below for the glyphs of a font as tall
    // as its row (the smallest window); the knobs above end a row higher.
    const auto acrossColumn = [] (const Rect& column, const Rect& row)
    { return Rect (column.getX(), row.getY() - 1, column.getWidth(), row.getHeight() + 2); };
    a[dynamicsValuesArea] = acrossColumn (z.dynamicsColumn, L.attackValueRow);
    a[linkValueArea] = acrossColumn (z.dynamicsColumn, L.linkValueRow);
    a[mixValueArea] = acrossColumn (z.characterColumn, L.mixValueRow);

    a[waveformArea] = L.displayZone;
    for (size_t i = 0; i < L.readoutCells.size(); ++i)
        a[firstReadoutArea + i] = L.readoutCells[i];

    // Meter columns: from the clip lamp's glow (which reaches above the bars)
    // down to the last row a marker can reach; the output bars end with their
    // lowest segment, and their tags below have an area of their own, with
    // room for glyphs as tall as their boxes.
    using namespace meters;
    const auto group = computeMeterGroup (L.meterArea, s);
    const int lampH = std::min (scaled (7, s), group.barsHeight);
    const int top = group.barsY + std::min (0, (lampH - scaled (10, s)) / 2) - 1;
    const auto column = [top] (const Rect& bar, int bottom)
    { return Rect::leftTopRightBottom (bar.getX(), top, bar.getRight(), std::max (bottom, top)); };
    const int outputBottom = ledBarGeometry (group.outL, s).bottom - 1;
    a[outputLArea] = column (group.outL, outputBottom);
    a[outputRArea] = column (group.outR, outputBottom);
    a[gainReductionArea] = column (group.gr, ledBarGeometry (group.gr, s).bottom + 2);
    const auto truePeakBottom = [&] (const Rect& bar)
    { return truePeakBarGeometry (bar.withTrimmedTop (lampH), s).bottom + 2; };
    a[truePeakLArea] = column (group.tpL, truePeakBottom (group.tpL));
    a[truePeakRArea] = column (group.tpR, truePeakBottom (group.tpR));
    const auto tags = channelTagBox (group.outL, group, s).getUnion (channelTagBox (group.outR, group, s));
    a[outputTagsArea] = Rect::leftTopRightBottom (tags.getX(), outputBottom, tags.getRight(), tags.getBottom() + 2);
    return a;
}

juce::RectangleList<int> regionsToRepaint (const std::optional<DrawnState>& before, const DrawnState& now,
                                           const LiveAreas& areas)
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
    const auto changed = [&] (LiveArea area, bool differs)
    {
        if (differs)
            regions.add (areas[area]);
    };

    changed (statusTextArea, was.status != now.status);
    const bool dotWas = was.status.isNotEmpty(), dotNow = now.status.isNotEmpty();
    changed (statusDotArea, dotWas != dotNow || (dotNow && was.statusDotAlpha != now.statusDotAlpha));
    changed (updateNoticeArea, was.updateNotice != now.updateNotice || was.badgeLit != now.badgeLit);

    changed (dynamicsValuesArea, was.values.attack != now.values.attack || was.values.release != now.values.release
                                     || was.releaseAccent != now.releaseAccent);
    changed (linkValueArea, was.values.link != now.values.link);
    changed (mixValueArea, was.values.mix != now.values.mix);
    changed (waveformArea, was.historyIndex != now.historyIndex || was.displayMode != now.displayMode);
    for (size_t i = 0; i < now.readouts.size(); ++i)
        changed ((LiveArea) (firstReadoutArea + i), was.readouts[i] != now.readouts[i]);
    for (size_t i = 0; i < now.meters.columns.size(); ++i)
        changed ((LiveArea) (outputLArea + i), was.meters.columns[i] != now.meters.columns[i]);
    changed (outputTagsArea, was.meters.midSideTags != now.meters.midSideTags);

    regions.clipTo (window);
    return regions;
}
} // namespace velmora::editor
