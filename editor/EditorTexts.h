#pragma once
// The texts the window paints from values (monitoring status, the columns'
// value texts, the read-out cells), as pure functions, and the one snapshot of
// engine and parameter values a paint reads. Any thread may call them; the
// editor does on the message thread.
#include "editor/MeterDisplay.h"

#include <juce_core/juce_core.h>

#include <array>

namespace velmora::editor
{
/** What a paint reads from the parameters and the processor besides the
    meter display (raw parameter values, the monitoring flags). */
struct PaintedValues
{
    int bypassMode = 0;
    bool mono = false;
    bool msModeActive = false;
    bool autoRelease = true;
    float attack = 0.0f, release = 0.0f;
    int liveReleaseMs = 0; // the release the last block used, rounded
    float stereoLink = 0.0f, characterMix = 0.0f, ceiling = 0.0f;
};

// Every number the window prints goes through these two, so that none ever
// reads as a negative zero ("-0.0 LU", "-0 %").

/** One decimal place: -3.25 gives "-3.2", 10 gives "10.0"; what rounds to
    zero reads "0.0", whatever its sign. */
juce::String fixed1 (double value);

/** At most six significant digits, no trailing zeros: 120 gives "120", 55.5
    "55.5"; a zero reads "0", whatever its sign. */
juce::String general (double value);

/** A knob's value under the input-gain and ceiling knobs: fixed 1, " dB". */
juce::String decibelText (double value);

/** The header's status: the bypass mode's name, " · MONO" after it with mono
    on, "MONO" alone, or nothing. */
juce::String monitoringStatusText (int bypassMode, bool mono);

/** The value texts under the dynamics and character knobs. */
struct ValueTexts
{
    juce::String attack, release, link, mix;
};

ValueTexts valueTexts (const PaintedValues& v);

/** A gain reduction in fixed 1 with " dB". */
juce::String gainReductionText (float db);

/** The six read-out cells' values: INTEGRATED, GR, MAX GR, TRUE PEAK, PSR, LRA. */
std::array<juce::String, 6> readoutValueTexts (const MeterDisplayState& m);
} // namespace velmora::editor
