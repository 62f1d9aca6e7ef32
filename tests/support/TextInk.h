#pragma once
// Whether a text is shown whole: it fits its place in its font, and the
// pixels it left are as wide as the text in that font (not cut short or
// shortened to an ellipsis, not squeezed, not drawn at another size). Used by
// the window and gallery tests; message thread only.
#include "editor/EditorLayout.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace velmora::test
{
inline int colourDifference (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
}

/** The columns of `area` where two pictures of the same place differ
    clearly: a text's ink, when one has the text and the other not. Empty
    when they do not differ. */
inline juce::Range<int> differingColumns (const juce::Image& a, const juce::Image& b, const juce::Rectangle<int>& area)
{
    int lo = std::numeric_limits<int>::max(), hi = std::numeric_limits<int>::min();
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (colourDifference (a.getPixelAt (x, y), b.getPixelAt (x, y)) > 90)
            {
                lo = std::min (lo, x);
                hi = std::max (hi, x + 1);
            }
    return lo <= hi ? juce::Range<int> (lo, hi) : juce::Range<int>();
}

/** The columns of a component's text: where it differs drawn without it.
    `setText` puts a text in (and back). */
inline juce::Range<int> textInk (juce::Component& c, const juce::String& text,
                                 const std::function<void (const juce::String&)>& setText)
{
    const auto with = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    setText ({});
    const auto without = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    setText (text);
    return differingColumns (with, without, c.getLocalBounds());
}

/** The text fits `width` in `font`, and its ink is as wide as the font
    makes it (an ink a few pixels narrower: the glyphs' side bearings). */
inline void expectTextWhole (const juce::String& text, const juce::Font& font, int width, juce::Range<int> ink)
{
    const auto needed = velmora::editor::measureTextWidth (font, text);
    EXPECT_LE (needed, (float) width) << "\"" << text << "\" is wider than its place";
    EXPECT_GE ((float) ink.getLength(), needed - 4.0f) << "\"" << text << "\" is drawn narrower than itself";
    EXPECT_LE ((float) ink.getLength(), needed + 2.0f) << "\"" << text << "\" is drawn wider than its font gives";
}
} // namespace velmora::test
