#pragma once
// The part of the window's own drawing that stands still at a given size
// (background, panels, glow, dividers, logo, title, labels, scales, the
// display's panel) drawn once into an image, with the dust over it; and, for
// each live area, that area's still picture without the dust and the dust
// dots that fall on it, so that a live area can be drawn as a whole repaint
// would: the still picture, then what moves, then the dust. Every piece is
// laid down with an untransformed image draw, which puts the same pixels on
// screen whatever the clip, so a repaint of a few areas matches a whole one.
// Message thread only.
#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

namespace velmora::editor
{
class WindowBackdrop
{
public:
    /** True when the images were drawn for a window of this size. */
    bool isFor (int width, int height) const noexcept;

    /** Draws the images for a window of this size: `paintStill` draws the
        still part into a graphics context of the window's size; `areas` are
        the live areas; the dust is the window's (dustDots). */
    void rebuild (int width, int height, float scale, const std::vector<juce::Rectangle<int>>& areas,
                  const std::function<void (juce::Graphics&)>& paintStill);

    /** Forgets the images. */
    void clear();

    /** The still part of the whole window with the dust over it, at (0, 0). */
    void drawStill (juce::Graphics& g) const;

    /** Live area `index`'s still picture without the dust. */
    void drawUnder (juce::Graphics& g, size_t index) const;
    const juce::Image& under (size_t index) const;

    /** The dust dots that fall on live area `index`, in the window's order. */
    void drawDustOver (juce::Graphics& g, size_t index) const;

    /** Whether a context draws untransformed pixels (its origin may be moved by
        whole pixels): only there do the images stand for the drawing. */
    static bool drawsUntransformed (juce::Graphics& g);

private:
    struct Dot
    {
        juce::Point<int> at;
        juce::Image image; // the dot alone on transparent pixels
    };

    int width = 0, height = 0;
    juce::Image still;
    std::vector<juce::Rectangle<int>> areaBounds;
    std::vector<juce::Image> unders;
    std::vector<Dot> dots;
    std::vector<std::vector<size_t>> dotsOnArea;
};
} // namespace velmora::editor
