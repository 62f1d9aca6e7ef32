#pragma once
// The centre display: its panel, the WAVE and SCOPE views of the engine's peak
// history (trace in the character colour, left fade, view tag), and the dust
// laid over the whole window. The drawing runs inside the editor's paint on the
// message thread; the column and dot arithmetic are pure and callable anywhere.
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

class NewProjectAudioProcessor;

namespace velmora::editor
{
/** The editor's `displayMode` values. */
enum DisplayView : int
{
    waveView = 0,
    scopeView = 1
};

/** The peak-history ring as one paint sees it: copied once, so every path of
    the pass draws the same values while the audio thread goes on writing. */
struct PeakHistorySnapshot
{
    static constexpr int kSize = 1024;

    std::array<float, kSize> entries {}; // linear peaks, ring order
    int writeIndex = 0;                  // the next write position: the newest entry is the one before it

    /** Copies the processor's ring and write index (plain atomic loads). */
    static PeakHistorySnapshot read (const NewProjectAudioProcessor&) noexcept;

    /** The entry shown in column `column` of a waveform area `areaWidth` wide:
        the rightmost column shows the newest entry. Non-finite entries read 0. */
    float valueForColumn (int column, int areaWidth) const noexcept;
};

/** The ring position shown in column `column` of an area `areaWidth` wide:
    (writeIndex - areaWidth + column) mod 1024, never negative. */
int historySlotForColumn (int column, int areaWidth, int writeIndex) noexcept;

/** Where a column's trace points lie, for an entry v. */
struct TraceGeometry
{
    int mid = 0;        // WAVE centre: gy + gh / 2
    float half = 0.0f;  // WAVE half height: gh / 2
    float bottom = 0.0f; // SCOPE base line: gy + gh - 1
    float scopeRange = 0.0f; // SCOPE height of a full-scale entry: 0.92 gh

    static TraceGeometry forArea (const juce::Rectangle<int>& waveformArea) noexcept;

    float waveTop (float v) const noexcept { return (float) mid - v * half; }
    float waveBottom (float v) const noexcept { return (float) mid + v * half; }
    float scope (float v) const noexcept { return bottom - v * scopeRange; }
};

/** Width of the left fade: a fifth of the area, rounded down. */
inline int fadeWidth (int areaWidth) noexcept { return areaWidth / 5; }

/** The box of the tag naming the view, in the area's top right corner, and
    the font of its text at scale s. */
juce::Rectangle<int> viewTagBox (const juce::Rectangle<int>& waveformArea, float s) noexcept;
juce::Font viewTagFont (float s);

/** One dot of the dust, in window pixels. */
struct DustDot
{
    float x, y, radius, alpha;
};

/** A dot's colour: a pale cyan at the dot's own alpha. */
inline juce::Colour dustColour (const DustDot& d) noexcept
{
    return juce::Colour ((juce::uint8) 0xE6, (juce::uint8) 0xFF, (juce::uint8) 0xFF, d.alpha);
}

/** The 90 dots for a window of this size at scale s: the same on every call. */
std::array<DustDot, 90> dustDots (int width, int height, float s) noexcept;

/** The display's panel alone: it stands still at a given size. */
void paintDisplayPanel (juce::Graphics& g, const juce::Rectangle<int>& displayPanel, float s);

/** Clipped to the waveform area: the view's trace of the history in
    `traceColour`, the left fade and the view's tag. */
void paintWaveformArea (juce::Graphics& g, const juce::Rectangle<int>& waveformArea, const PeakHistorySnapshot& history,
                        int displayMode, juce::Colour traceColour, float s);

/** The waveform area's whole picture kept between paints: the area's still
    pixels, the trace, the fade and the tag, as paintWaveformArea draws them
    over the same still pixels. As the history moves on, the trace's columns
    that stay are moved left by whole pixels and only the newest columns are
    drawn again; the picture is then put together in one pass. Message thread
    only. */
class WaveformPicture
{
public:
    /** The picture over `under` (the area's still pixels, opaque, the area's
        size) for `history`, drawn as `displayMode` in `colour` at scale `s`.
        The trace is drawn afresh when any of these changed or when the columns
        kept no longer show the ring's entries. */
    const juce::Image& update (const juce::Image& under, const PeakHistorySnapshot& history, int displayMode,
                               juce::Colour colour, float s);

private:
    /** Brings the trace to the history; false when it already showed it. */
    bool updateTrace (const PeakHistorySnapshot& history, int width, int height, int displayMode, juce::Colour colour,
                      float s);

    juce::Image trace;      // the trace alone on transparent pixels
    juce::Image fadeAndTag; // the fade and the tag on transparent pixels...
    std::array<juce::Rectangle<int>, 2> fadeAndTagParts; // ...which lie in these two boxes
    juce::Image picture, pictureUnder;
    std::vector<float> shown; // the entry drawn in each column
    int shownIndex = 0, mode = -1, overlayMode = -1;
    juce::uint32 argb = 0;
    float scale = 0.0f, overlayScale = 0.0f;
};

/** Paint step for the centre display: the panel (the centre display inset by
    S(14), S(14)), then, clipped to the waveform area, the view's trace of the
    history in `traceColour`, the left fade and the view's tag. `displayMode`
    is 0 (WAVE) or 1 (SCOPE). */
void paintCentreDisplay (juce::Graphics& g, const juce::Rectangle<int>& displayPanel,
                         const juce::Rectangle<int>& waveformArea, const PeakHistorySnapshot& history,
                         int displayMode, juce::Colour traceColour, float s);

/** The last step of the window's paint: the dust over a window of this size. */
void paintDust (juce::Graphics& g, int width, int height, float s);
} // namespace velmora::editor
