// The window's still drawing as images, and the dust dots as images of their
// own. Message thread only.
#include "editor/WindowBackdrop.h"

#include "editor/CentreDisplay.h"

#include <cstring>

namespace velmora::editor
{
namespace
{
/** A copy of `area` of `source` (clipped to it) that owns its pixels. */
juce::Image copyOf (const juce::Image& source, juce::Rectangle<int> area)
{
    area = area.getIntersection (source.getBounds());
    if (area.isEmpty())
        return {};
    juce::Image piece (source.getFormat(), area.getWidth(), area.getHeight(), false);
    auto shared = source; // the same pixels: BitmapData wants a non-const image
    const juce::Image::BitmapData from (shared, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                        juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to (piece, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < area.getHeight(); ++y)
        std::memcpy (to.getLinePointer (y), from.getLinePointer (y), (size_t) (area.getWidth() * from.pixelStride));
    return piece;
}

/** Images lay down their own pixels only at full opacity; a colour set
    before leaves its alpha as the opacity. */
void drawWhole (juce::Graphics& g, const juce::Image& image, juce::Point<int> at)
{
    if (! image.isValid())
        return;
    g.setOpacity (1.0f);
    g.drawImageAt (image, at.x, at.y);
}
} // namespace

bool WindowBackdrop::isFor (int w, int h) const noexcept { return still.isValid() && w == width && h == height; }

void WindowBackdrop::clear()
{
    *this = WindowBackdrop();
}

void WindowBackdrop::rebuild (int w, int h, float scale, const std::vector<juce::Rectangle<int>>& areas,
                              const std::function<void (juce::Graphics&)>& paintStill)
{
    clear();
    if (w <= 0 || h <= 0)
        return;
    width = w;
    height = h;
    still = juce::Image (juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g (still);
        paintStill (g);
    }

    areaBounds = areas;
    for (const auto& area : areas)
        unders.push_back (copyOf (still, area));

    for (const auto& d : dustDots (w, h, scale))
    {
        const juce::Rectangle<float> bounds (d.x - d.radius, d.y - d.radius, 2.0f * d.radius, 2.0f * d.radius);
        const auto cover = bounds.getSmallestIntegerContainer();
        if (cover.isEmpty())
            continue;
        Dot dot { cover.getPosition(), juce::Image (juce::Image::ARGB, cover.getWidth(), cover.getHeight(), true) };
        {
            juce::Graphics g (dot.image);
            g.setColour (dustColour (d));
            g.fillEllipse (bounds - cover.getPosition().toFloat());
        }
        dots.push_back (std::move (dot));
    }

    {
        juce::Graphics g (still);
        for (const auto& dot : dots)
            drawWhole (g, dot.image, dot.at);
    }

    for (const auto& area : areas)
    {
        auto& on = dotsOnArea.emplace_back();
        for (size_t i = 0; i < dots.size(); ++i)
            if (area.intersects (dots[i].image.getBounds() + dots[i].at))
                on.push_back (i);
    }
}

void WindowBackdrop::drawStill (juce::Graphics& g) const
{
    // Only the part the clip lets through: the renderer prepares every row of
    // an image it is given, however little of it is drawn.
    const auto part = g.getClipBounds().getIntersection (still.getBounds());
    if (! part.isEmpty())
        drawWhole (g, still.getClippedImage (part), part.getPosition());
}

void WindowBackdrop::drawUnder (juce::Graphics& g, size_t index) const
{
    if (index < unders.size())
        drawWhole (g, unders[index], areaBounds[index].getIntersection ({ width, height }).getPosition());
}

const juce::Image& WindowBackdrop::under (size_t index) const
{
    static const juce::Image none;
    return index < unders.size() ? unders[index] : none;
}

void WindowBackdrop::drawDustOver (juce::Graphics& g, size_t index) const
{
    if (index < dotsOnArea.size())
        for (auto i : dotsOnArea[index])
            drawWhole (g, dots[i].image, dots[i].at);
}

bool WindowBackdrop::drawsUntransformed (juce::Graphics& g)
{
    auto& context = g.getInternalContext();
    return ! context.isVectorDevice() && context.getPhysicalPixelScaleFactor() == 1.0f;
}
} // namespace velmora::editor
