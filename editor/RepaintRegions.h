#pragma once
// Which parts of the window a tick must repaint: the tick describes what the
// window's own drawing would show (reduced to what reaches the pixels) and
// repaints only the areas whose description changed since the last tick, so
// the screen ends up exactly as a repaint of the whole window would leave it.
// Pure functions on plain values; the editor calls them on the message thread.
#include "editor/EditorLayout.h"
#include "editor/EditorTexts.h"
#include "editor/MeterDisplay.h"

#include <array>
#include <optional>

namespace velmora::editor
{
/** What the meter column draws, column by column: output L and R, gain
    reduction, true-peak L and R (lit segments, markers, lamp and its pulse),
    and whether the output tags read M and S. */
struct MeterPicture
{
    std::array<std::array<float, 5>, 5> columns {};
    bool midSideTags = false;
};

MeterPicture describeMeters (const MeterDisplayState& m, float ceilingDb, bool msModeActive,
                             const meters::MeterGroup& group, float s) noexcept;

/** Everything a tick can change in the window's own drawing. */
struct DrawnState
{
    int width = 0, height = 0;
    juce::uint32 characterColour = 0; // also drawn by the knobs
    bool veil = false;
    juce::String status;
    float statusDotAlpha = 0.0f;
    ValueTexts values;
    bool releaseAccent = false;
    MeterPicture meters;
    std::array<juce::String, 6> readouts;
    int historyIndex = 0, displayMode = 0;
    bool updateNotice = false, badgeLit = false;
};

/** The status dot's alpha at a pulse phase. */
float statusDotAlpha (float pulsePhase) noexcept;

/** The header's status dot and status text boxes. */
juce::Rectangle<float> statusDotBounds (int width, int headerHeight, float s) noexcept;
Rect statusTextBounds (int width, int headerHeight, float s) noexcept;

/** The areas to repaint going from `before` (none: the first tick) to `now`,
    in a window laid out as `layout`: bands from a changed item's column to
    the window's right edge, a couple of pixels taller than the item. */
juce::RectangleList<int> regionsToRepaint (const std::optional<DrawnState>& before, const DrawnState& now,
                                           const EditorLayout& layout, const Rect& updateBadgeBounds);
} // namespace velmora::editor
