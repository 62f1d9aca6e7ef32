#pragma once
// What moves in the window's own drawing and where: the live areas, each a
// rectangle that holds everything one changing item draws (a value text, a
// meter column, the waveform), and which of them a tick must repaint. The
// rest of the window's drawing stands still at a given size and comes from
// an image drawn once (WindowBackdrop.h). A live area is repainted whole, its
// vertical edges cut through nothing drawn inside it, and no two overlap, so
// repainting only what changed leaves exactly the pixels of a whole repaint.
// Pure functions on plain values; the editor calls them on the message thread.
#include "editor/EditorLayout.h"
#include "editor/EditorTexts.h"
#include "editor/MeterDisplay.h"

#include <array>
#include <optional>

namespace velmora::editor
{
/** The live areas, in the order the window draws them. */
enum LiveArea : size_t
{
    statusTextArea,
    statusDotArea,
    updateNoticeArea,
    dynamicsValuesArea, // attack and release values
    linkValueArea,
    mixValueArea,
    waveformArea,
    firstReadoutArea, // INTEGRATED, then GR, MAX GR, TRUE PEAK, PSR, LRA
    outputLArea = firstReadoutArea + 6,
    outputRArea,
    gainReductionArea,
    truePeakLArea,
    truePeakRArea,
    outputTagsArea, // the output bars' channel tags (L R or M S)
    kLiveAreaCount
};

using LiveAreas = std::array<Rect, kLiveAreaCount>;

/** The live areas of a window laid out as `layout`. */
LiveAreas computeLiveAreas (const EditorLayout& layout) noexcept;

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
    juce::uint8 statusDotAlpha = 0; // as drawn: the colour's alpha byte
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

/** The areas to repaint going from `before` (none: the first tick) to `now`:
    the whole window when its size, the veil or the character colour changed
    (the knobs draw in it too), else the live areas whose drawing changed. */
juce::RectangleList<int> regionsToRepaint (const std::optional<DrawnState>& before, const DrawnState& now,
                                           const LiveAreas& areas);
} // namespace velmora::editor
