#pragma once
// The window's rectangle arithmetic: every bound of the editor, its painted
// zones and the about card, computed from the window size alone. Pure
// functions on plain values, callable from any thread; the editor's `resized`
// and painting call them on the message thread.
#include <juce_graphics/juce_graphics.h>

#include <array>

namespace velmora::editor
{
using Rect = juce::Rectangle<int>;

constexpr int kDesignWidth = 1120, kDesignHeight = 510;
constexpr int kMinWidth = 820, kMinHeight = 373;
constexpr int kMaxWidth = 1600, kMaxHeight = 729;
constexpr int kHeaderHeight = 52, kFooterHeight = 68;
constexpr int kFooterRowOffset = 7, kMinChoiceBoxHeight = 18;

/** The window's scale: its width over the design width, in single precision. */
inline float scaleForWidth (int width) noexcept { return (float) width / (float) kDesignWidth; }

/** A design length at scale s, rounded half to even as JUCE's roundToInt does. */
inline int scaled (int k, float s) noexcept { return juce::roundToInt ((float) k * s); }

/** The fixed split of the window into header, body columns and footer, which
    the layout and the painting both start from. */
struct WindowZones
{
    Rect header, body, footer;
    Rect inputColumn, dynamicsColumn, characterColumn, centreDisplay, meterColumn;
    std::array<Rect, 4> dividers; // left to right, each 1 px wide over the body
};

WindowZones computeWindowZones (int width, int height) noexcept;

/** The about card and its sixteen rows (title, subtitle, divider gap, gap,
    credit, company, web site, user guide, support, notice, version, divider
    gap, gap, crash logs, gap, tooltip toggle). */
struct AboutCardLayout
{
    Rect card, closeButton, content;
    std::array<Rect, 16> rows;
};

AboutCardLayout computeAboutCard (int width, int height) noexcept;

/** Every rectangle of one layout pass. Component bounds carry the editor
    member's name; rows that only the painting uses end in "Row". */
struct EditorLayout
{
    float scale = 1.0f;
    WindowZones zones;

    // header
    Rect aboutZone, badgeSlot, updateBadge, rightGroup;
    Rect bypassButton, abButton, presetStrip, redoButton, undoButton;

    // about card (the overlay and its close zone cover the window)
    Rect aboutOverlay, aboutCloseZone;
    AboutCardLayout about;
    Rect siteLink, guideLink, mailLink, updateLink, logsLink, tooltipToggle;

    // input column
    Rect inputLabelRow, trimLabelRow, inputGainSlider, inputGainValueLabel;
    Rect ceilingLabelRow, ceilingSlider, ceilingValueLabel;
    Rect truePeakRow, truePeakPair, truePeakLabel, truePeakButton;
    int truePeakTextWidth = 0; // T: the measured label width, rounded up

    // dynamics column
    Rect dynamicsLabelRow, attackLabelRow, releaseLabelRow, attackSlider, releaseSlider;
    Rect attackValueRow, releaseValueRow, autoReleaseButton, detectionLabelRow, peakButton, rmsButton;
    Rect linkLabelRow, stereoLinkSlider, msButton, linkValueRow;

    // character column
    Rect characterLabelRow, characterMixLabelRow, characterMixSlider, mixValueRow, characterButton;

    // centre display
    Rect displayPanel, displayContent, displayZone, readoutStrip;
    std::array<Rect, 6> readoutCells; // INTEGRATED, GR, MAX GR, TRUE PEAK, PSR, LRA

    // meter column
    Rect buttonBlock, gainMatchButton, monoButton, deltaButton, resetButton;
    Rect meterArea, meterBars, outMeterZone, grMeterZone, truePeakColumn, tpClipStripZone, tpMeterZone;

    // footer
    Rect oversamplingBox, lookaheadBox;
};

/** The width of a line of text as the font draws it (glyph bounds, spaces
    included). */
float measureTextWidth (const juce::Font& font, const juce::String& text);

/** One layout pass for a window of the given size. `truePeakTextWidth` is the
    width of the "TRUE PEAK" label in the small label font actually drawn, as
    measured by the caller (the font is the caller's concern). */
EditorLayout computeEditorLayout (int width, int height, float truePeakTextWidth) noexcept;
} // namespace velmora::editor
