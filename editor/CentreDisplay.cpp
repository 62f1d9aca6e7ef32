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
#include <cstring>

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

/** Columns before the first one to draw whose points still shape it: a
    mitered joint reaches at most three stroke widths beyond its point. */
int leadColumns (float s) noexcept { return (int) std::ceil (3.5f * s) + 3; }

/** WAVE for columns `from` onwards: every column from 0, or, from a later
    one, a path that begins a few columns earlier, so that the columns from
    `from` on come out as in a drawing of every column (clip it to them). */
void paintWave (juce::Graphics& g, const juce::Rectangle<int>& area, const PeakHistorySnapshot& history,
                juce::Colour colour, float s, int from)
{
    const int gx = area.getX(), gw = area.getWidth();
    const auto t = TraceGeometry::forArea (area);
    const auto mid = (float) t.mid;
    const int first = from > 0 ? std::max (0, from - leadColumns (s)) : 0;
    const int n = gw - first;

    juce::Path body, top, bottom;
    body.preallocateSpace (3 * (2 * n + 2));
    top.preallocateSpace (3 * (n + 1));
    bottom.preallocateSpace (3 * (n + 1));

    if (first == 0)
    {
        body.startNewSubPath ((float) gx, mid);
        top.startNewSubPath ((float) gx, mid);
        bottom.startNewSubPath ((float) gx, mid);
    }
    for (int i = first; i < gw; ++i)
    {
        const float v = history.valueForColumn (i, gw);
        const auto x = (float) (gx + i);
        if (first > 0 && i == first)
        {
            body.startNewSubPath (x, t.waveTop (v));
            top.startNewSubPath (x, t.waveTop (v));
            bottom.startNewSubPath (x, t.waveBottom (v));
            continue;
        }
        body.lineTo (x, t.waveTop (v));
        top.lineTo (x, t.waveTop (v));
        bottom.lineTo (x, t.waveBottom (v));
    }
    for (int i = gw - 1; i >= first; --i)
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

/** SCOPE for columns `from` onwards, as WAVE above. */
void paintScope (juce::Graphics& g, const juce::Rectangle<int>& area, const PeakHistorySnapshot& history,
                 juce::Colour colour, float s, int from)
{
    const int gx = area.getX(), gw = area.getWidth();
    const auto t = TraceGeometry::forArea (area);
    const int first = from > 0 ? std::max (0, from - leadColumns (s)) : 0;

    juce::Path trace;
    trace.preallocateSpace (3 * (gw - first + 1));
    if (first == 0)
        trace.startNewSubPath ((float) gx, t.bottom);
    for (int i = first; i < gw; ++i)
    {
        const juce::Point<float> p ((float) (gx + i), t.scope (history.valueForColumn (i, gw)));
        if (first > 0 && i == first)
            trace.startNewSubPath (p);
        else
            trace.lineTo (p);
    }

    g.setColour (colour.withAlpha ((juce::uint8) 0xD9));
    g.strokePath (trace, strokeOf (1.1f * s));
}

void paintTrace (juce::Graphics& g, const juce::Rectangle<int>& area, const PeakHistorySnapshot& history,
                 int displayMode, juce::Colour colour, float s, int from)
{
    if (displayMode == waveView)
        paintWave (g, area, history, colour, s, from);
    else
        paintScope (g, area, history, colour, s, from);
}
} // namespace

juce::Rectangle<int> viewTagBox (const juce::Rectangle<int>& area, float s) noexcept
{
    const int tagW = std::min (scaled (50, s), area.getWidth()), tagH = std::min (scaled (11, s), area.getHeight());
    return { area.getRight() - tagW, area.getY(), tagW, tagH };
}

juce::Font viewTagFont (float s)
{
    // Like the window's other small labels, the tag never shrinks below its
    // design size: at 7.5 s it would be 5.5 px, unreadable, in the smallest window.
    return Fonts::get().regular (7.5f * std::max (s, 1.0f));
}

namespace
{
/** Draws the fade and the tag; returns the two boxes they lie in. */
std::array<juce::Rectangle<int>, 2> paintFadeAndTag (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                     int displayMode, float s)
{
    const int gx = area.getX(), gy = area.getY(), gw = area.getWidth(), gh = area.getHeight();

    // The oldest fifth of the trace sinks into the panel.
    const int fw = fadeWidth (gw);
    g.setGradientFill (juce::ColourGradient (VLMPalette::bg, (float) gx, 0.0f,
                                             VLMPalette::bg.withAlpha ((juce::uint8) 0x00), (float) (gx + fw), 0.0f,
                                             false));
    g.fillRect (gx, gy, std::min (fw, gw), gh);

    const auto box = viewTagBox (area, s);
    g.setColour (VLMPalette::bg.withAlpha ((juce::uint8) 0xB8));
    g.fillRoundedRectangle ((float) box.getX(), (float) (gy + 1), (float) box.getWidth(),
                            (float) std::max (box.getHeight() - 2, 0), 2.0f * s);
    g.setColour (VLMPalette::dim);
    g.setFont (viewTagFont (s));
    g.drawText (displayMode == waveView ? "WAVE" : "SCOPE", box.reduced (scaled (4, s), 0).toFloat(),
                juce::Justification::centredRight, true);
    return { juce::Rectangle<int> (gx, gy, std::min (fw, gw), gh), box };
}
} // namespace

void paintDisplayPanel (juce::Graphics& g, const juce::Rectangle<int>& displayPanel, float s)
{
    paintPanel (g, displayPanel, s);
}

void paintWaveformArea (juce::Graphics& g, const juce::Rectangle<int>& waveformArea, const PeakHistorySnapshot& history,
                        int displayMode, juce::Colour traceColour, float s)
{
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (waveformArea);
    paintTrace (g, waveformArea, history, displayMode, traceColour, s, 0);
    paintFadeAndTag (g, waveformArea, displayMode, s);
}

void paintCentreDisplay (juce::Graphics& g, const juce::Rectangle<int>& displayPanel,
                         const juce::Rectangle<int>& waveformArea, const PeakHistorySnapshot& history,
                         int displayMode, juce::Colour traceColour, float s)
{
    paintDisplayPanel (g, displayPanel, s);
    paintWaveformArea (g, waveformArea, history, displayMode, traceColour, s);
}

//==============================================================================
namespace
{
/** One premultiplied ARGB pixel over another, exactly as the renderer's
    PixelARGB::blend computes it (an alpha of 0 leaves the pixel below, 255
    replaces it), without branches, so that a loop of it runs wide. */
inline juce::uint32 over (juce::uint32 below, juce::uint32 above) noexcept
{
    const juce::uint32 keep = 0x100u - (above >> 24);
    auto rb = (above & 0x00ff00ffu) + ((((below & 0x00ff00ffu) * keep) >> 8) & 0x00ff00ffu);
    auto ag = ((above >> 8) & 0x00ff00ffu) + (((((below >> 8) & 0x00ff00ffu) * keep) >> 8) & 0x00ff00ffu);
    rb = (rb | (0x01000100u - ((rb >> 8) & 0x00ff00ffu))) & 0x00ff00ffu;
    ag = (ag | (0x01000100u - ((ag >> 8) & 0x00ff00ffu))) & 0x00ff00ffu;
    return rb | (ag << 8);
}

/** `above` laid over `below` into `result` (ARGB images of one size, `result`
    apart from the other two), or over `result` itself when `below` is none. */
void composeOver (juce::Image& result, const juce::Image* below, const juce::Image& above,
                  const juce::Rectangle<int>& part)
{
    static_assert (sizeof (juce::PixelARGB) == sizeof (juce::uint32));
    auto upper = above; // the same pixels: BitmapData wants non-const images
    auto lower = below != nullptr ? *below : result;
    const juce::Image::BitmapData to (result, juce::Image::BitmapData::readWrite),
        from (lower, juce::Image::BitmapData::readOnly), overIt (upper, juce::Image::BitmapData::readOnly);
    const int w = part.getWidth();
    for (int y = part.getY(); y < part.getBottom(); ++y)
    {
        auto* __restrict d = reinterpret_cast<juce::uint32*> (to.getPixelPointer (part.getX(), y));
        const auto* __restrict a = reinterpret_cast<const juce::uint32*> (overIt.getPixelPointer (part.getX(), y));
        if (below == nullptr)
        {
            for (int x = 0; x < w; ++x)
                d[x] = over (d[x], a[x]);
        }
        else
        {
            const auto* __restrict b = reinterpret_cast<const juce::uint32*> (from.getPixelPointer (part.getX(), y));
            for (int x = 0; x < w; ++x)
                d[x] = over (b[x], a[x]);
        }
    }
}
} // namespace

bool WaveformPicture::updateTrace (const PeakHistorySnapshot& history, int width, int height, int displayMode,
                                   juce::Colour colour, float s)
{
    const bool sameDrawing = trace.isValid() && trace.getWidth() == width && trace.getHeight() == height
                             && mode == displayMode && argb == colour.getARGB() && scale == s;
    constexpr int ring = PeakHistorySnapshot::kSize;
    const int moved = ((history.writeIndex - shownIndex) % ring + ring) % ring; // entries added since

    // Columns kept must still show the ring's entries: a history that moved
    // on by more than it seems (a whole turn of the ring) is drawn afresh.
    const auto keeps = [&] (int by)
    {
        for (int i = 0; i + by < width; ++i)
            if (shown[(size_t) (i + by)] != history.valueForColumn (i, width))
                return false;
        return true;
    };

    int from = 0;
    if (sameDrawing && moved < width - leadColumns (s) && keeps (moved))
    {
        if (moved == 0)
            return false;
        // The newest columns, and those the old last point's end shaped.
        from = width - 1 - moved - leadColumns (s);
    }
    else
    {
        trace = juce::Image (juce::Image::ARGB, width, height, true);
    }

    {
        // Move what stays by whole columns, clear the columns to draw again.
        const juce::Image::BitmapData pixels (trace, juce::Image::BitmapData::readWrite);
        const auto stride = (size_t) pixels.pixelStride;
        for (int y = 0; y < height; ++y)
        {
            auto* row = pixels.getLinePointer (y);
            if (from > 0)
                std::memmove (row, row + (size_t) moved * stride, (size_t) (width - moved) * stride);
            std::memset (row + (size_t) from * stride, 0, (size_t) (width - from) * stride);
        }
    }
    {
        juce::Graphics g (trace);
        g.reduceClipRegion (from, 0, width - from, height);
        paintTrace (g, { 0, 0, width, height }, history, displayMode, colour, s, from);
    }

    shown.resize ((size_t) width);
    for (int i = 0; i < width; ++i)
        shown[(size_t) i] = history.valueForColumn (i, width);
    shownIndex = history.writeIndex;
    mode = displayMode;
    argb = colour.getARGB();
    scale = s;
    return true;
}

const juce::Image& WaveformPicture::update (const juce::Image& under, const PeakHistorySnapshot& history,
                                            int displayMode, juce::Colour colour, float s)
{
    const int width = under.getWidth(), height = under.getHeight();
    if (width <= 0 || height <= 0)
    {
        *this = WaveformPicture();
        return picture;
    }

    bool changed = updateTrace (history, width, height, displayMode, colour, s);
    if (! fadeAndTag.isValid() || fadeAndTag.getWidth() != width || fadeAndTag.getHeight() != height
        || overlayMode != displayMode || overlayScale != s)
    {
        fadeAndTag = juce::Image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (fadeAndTag);
        fadeAndTagParts = paintFadeAndTag (g, { 0, 0, width, height }, displayMode, s);
        overlayMode = displayMode;
        overlayScale = s;
        changed = true;
    }
    if (! changed && picture.isValid() && pictureUnder == under)
        return picture;

    // The still pixels, the trace over them, the fade and the tag over both:
    // the order paintWaveformArea draws them in.
    if (! picture.isValid() || picture.getWidth() != width || picture.getHeight() != height)
        picture = juce::Image (juce::Image::ARGB, width, height, false);
    pictureUnder = under;
    composeOver (picture, &under, trace, picture.getBounds());
    for (const auto& part : fadeAndTagParts)
        composeOver (picture, nullptr, fadeAndTag, part.getIntersection (picture.getBounds()));
    return picture;
}

void paintDust (juce::Graphics& g, int width, int height, float s)
{
    for (const auto& d : dustDots (width, height, s))
    {
        g.setColour (dustColour (d));
        g.fillEllipse (d.x - d.radius, d.y - d.radius, 2.0f * d.radius, 2.0f * d.radius);
    }
}
} // namespace velmora::editor
