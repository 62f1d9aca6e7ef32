// The centre display's drawing and its pure arithmetic. Drawing on the message
// thread (inside the editor's paint); the ring is read with plain atomic loads
// while the audio thread writes it, so a pass may show an entry overwritten
// during that pass, never a torn one.
#include "editor/CentreDisplay.h"

#include "editor/EditorLayout.h"
#include "engine/PluginProcessor.h"
#include "style/Fonts.h"
#include "style/Palette.h"

#include <cmath>

namespace velmora::editor
{
static_assert (PeakHistorySnapshot::kSize == NewProjectAudioProcessor::kPeakHistorySize);

PeakHistorySnapshot PeakHistorySnapshot::read (const NewProjectAudioProcessor& p) noexcept
{
    PeakHistorySnapshot snapshot;
    for (size_t i = 0; i < snapshot.entries.size(); ++i)
        snapshot.entries[i] = p.peakHistory[i].load (std::memory_order_relaxed);
    snapshot.writeIndex = p.peakHistoryIndex.load();
    return snapshot;
}

int historySlotForColumn (int column, int areaWidth, int writeIndex) noexcept
{
    const int slot = (writeIndex - areaWidth + column) % PeakHistorySnapshot::kSize;
    return slot < 0 ? slot + PeakHistorySnapshot::kSize : slot;
}

float PeakHistorySnapshot::valueForColumn (int column, int areaWidth) const noexcept
{
    const float v = entries[(size_t) historySlotForColumn (column, areaWidth, writeIndex)];
    return std::isfinite (v) ? v : 0.0f;
}

TraceGeometry TraceGeometry::forArea (const juce::Rectangle<int>& area) noexcept
{
    TraceGeometry t;
    t.mid = area.getY() + area.getHeight() / 2;
    t.half = (float) area.getHeight() / 2.0f;
    t.bottom = (float) (area.getY() + area.getHeight() - 1);
    t.scopeRange = 0.92f * (float) area.getHeight();
    return t;
}

std::array<DustDot, 90> dustDots (int width, int height, float s) noexcept
{
    // A fresh generator with the same seed on every paint, so the pattern
    // stands still and only scales with the window.
    juce::Random random (917);
    std::array<DustDot, 90> dots {};
    for (auto& d : dots)
    {
        const float nx = random.nextFloat(), ny = random.nextFloat(), nr = random.nextFloat(), na = random.nextFloat();
        d.radius = (1.0f + 1.6f * nr) * s;
        d.x = nx * (float) width;
        d.y = ny * (float) height;
        d.alpha = 0.05f + 0.07f * na;
    }
    return dots;
}

namespace
{
juce::Colour whiteAt (juce::uint8 alpha) { return juce::Colours::white.withAlpha (alpha); }

void paintPanel (juce::Graphics& g, const juce::Rectangle<int>& panel, float s)
{
    const float k = 6.0f * s;
    const auto dx = (float) panel.getX(), dy = (float) panel.getY();
    const auto dw = (float) panel.getWidth(), dh = (float) panel.getHeight();

    g.setColour (VLMPalette::bg);
    g.fillRoundedRectangle (dx, dy, dw, dh, k);

    g.setColour (whiteAt (0x0A));
    g.drawRoundedRectangle (dx + 1.0f, dy + 1.0f, std::max (dw - 2.0f, 0.0f), std::max (dh - 2.0f, 0.0f), k - 1.0f, 1.0f);

    g.setGradientFill (juce::ColourGradient (whiteAt (0x0D), dx, dy, juce::Colours::transparentWhite, dx + dw / 2.0f,
                                             dy + dh / 2.0f, false));
    g.fillRoundedRectangle (dx, dy, dw, dh, k);

    g.setColour (whiteAt (0x14));
    g.drawLine (dx + k, dy + 1.0f, dx + dw - k, dy + 1.0f, 1.0f);

    g.setColour (VLMPalette::border);
    g.drawRoundedRectangle (dx + 0.5f, dy + 0.5f, std::max (dw - 1.0f, 0.0f), std::max (dh - 1.0f, 0.0f), k, 1.0f);
}

juce::PathStrokeType strokeOf (float thickness)
{
    return juce::PathStrokeType (thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
}

void paintWave (juce::Graphics& g, const juce::Rectangle<int>& area, const PeakHistorySnapshot& history,
                juce::Colour colour, float s)
{
    const int gx = area.getX(), gw = area.getWidth();
    const auto t = TraceGeometry::forArea (area);
    const auto mid = (float) t.mid;

    juce::Path body, top, bottom;
    body.preallocateSpace (3 * (2 * gw + 2));
    top.preallocateSpace (3 * (gw + 1));
    bottom.preallocateSpace (3 * (gw + 1));

    body.startNewSubPath ((float) gx, mid);
    top.startNewSubPath ((float) gx, mid);
    bottom.startNewSubPath ((float) gx, mid);
    for (int i = 0; i < gw; ++i)
    {
        const float v = history.valueForColumn (i, gw);
        body.lineTo ((float) (gx + i), t.waveTop (v));
        top.lineTo ((float) (gx + i), t.waveTop (v));
        bottom.lineTo ((float) (gx + i), t.waveBottom (v));
    }
    for (int i = gw - 1; i >= 0; --i)
        body.lineTo ((float) (gx + i), t.waveBottom (history.valueForColumn (i, gw)));
    body.closeSubPath();

    g.setColour (colour.withAlpha ((juce::uint8) 0x1A));
    g.fillPath (body);

    g.setColour (colour.withAlpha ((juce::uint8) 0xBF));
    g.strokePath (top, strokeOf (s));
    g.strokePath (bottom, strokeOf (s));

    if (gw > 0)
    {
        g.setColour (VLMPalette::border.withAlpha ((juce::uint8) 0x99));
        g.fillRect (gx, t.mid, gw, 1);
    }
}

void paintScope (juce::Graphics& g, const juce::Rectangle<int>& area, const PeakHistorySnapshot& history,
                 juce::Colour colour, float s)
{
    const int gx = area.getX(), gw = area.getWidth();
    const auto t = TraceGeometry::forArea (area);

    juce::Path trace;
    trace.preallocateSpace (3 * (gw + 1));
    trace.startNewSubPath ((float) gx, t.bottom);
    for (int i = 0; i < gw; ++i)
        trace.lineTo ((float) (gx + i), t.scope (history.valueForColumn (i, gw)));

    g.setColour (colour.withAlpha ((juce::uint8) 0xD9));
    g.strokePath (trace, strokeOf (1.1f * s));
}

void paintFadeAndTag (juce::Graphics& g, const juce::Rectangle<int>& area, int displayMode, float s)
{
    const int gx = area.getX(), gy = area.getY(), gw = area.getWidth(), gh = area.getHeight();

    // The oldest fifth of the trace sinks into the panel.
    const int fw = fadeWidth (gw);
    g.setGradientFill (juce::ColourGradient (VLMPalette::bg, (float) gx, 0.0f,
                                             VLMPalette::bg.withAlpha ((juce::uint8) 0x00), (float) (gx + fw), 0.0f,
                                             false));
    g.fillRect (gx, gy, std::min (fw, gw), gh);

    const int tagW = std::min (scaled (50, s), gw), tagH = std::min (scaled (11, s), gh);
    const juce::Rectangle<int> box (gx + gw - tagW, gy, tagW, tagH);
    g.setColour (VLMPalette::bg.withAlpha ((juce::uint8) 0xB8));
    g.fillRoundedRectangle ((float) box.getX(), (float) (gy + 1), (float) tagW, (float) std::max (tagH - 2, 0),
                            2.0f * s);
    g.setColour (VLMPalette::dim);
    // Like the window's other small labels, the tag never shrinks below its
    // design size: at 7.5 s it would be 5.5 px, unreadable, in the smallest window.
    g.setFont (Fonts::get().regular (7.5f * std::max (s, 1.0f)));
    g.drawText (displayMode == waveView ? "WAVE" : "SCOPE", box.reduced (scaled (4, s), 0).toFloat(),
                juce::Justification::centredRight, true);
}
} // namespace

void paintCentreDisplay (juce::Graphics& g, const juce::Rectangle<int>& displayPanel,
                         const juce::Rectangle<int>& waveformArea, const PeakHistorySnapshot& history,
                         int displayMode, juce::Colour traceColour, float s)
{
    paintPanel (g, displayPanel, s);

    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (waveformArea);
    if (displayMode == waveView)
        paintWave (g, waveformArea, history, traceColour, s);
    else
        paintScope (g, waveformArea, history, traceColour, s);
    paintFadeAndTag (g, waveformArea, displayMode, s);
}

void paintDust (juce::Graphics& g, int width, int height, float s)
{
    for (const auto& d : dustDots (width, height, s))
    {
        g.setColour (juce::Colour ((juce::uint8) 0xE6, (juce::uint8) 0xFF, (juce::uint8) 0xFF, d.alpha));
        g.fillEllipse (d.x - d.radius, d.y - d.radius, 2.0f * d.radius, 2.0f * d.radius);
    }
}
} // namespace velmora::editor
