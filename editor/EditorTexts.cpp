// The texts the window paints from values. Pure; any thread.
#include "editor/EditorTexts.h"

namespace velmora::editor
{
namespace
{
/** The text without its minus sign when that is all that tells it from zero:
    a gain a hair below unity, or a loudness range whose two percentiles
    differ by a rounding error, would otherwise print "-0.0". */
juce::String withoutNegativeZero (juce::String text, const char* zero)
{
    return text == juce::String ("-") + zero ? juce::String (zero) : text;
}
} // namespace

juce::String fixed1 (double value) { return withoutNegativeZero (juce::String (value, 1), "0.0"); }

juce::String general (double value) { return withoutNegativeZero (juce::String (value), "0"); }

juce::String decibelText (double value) { return fixed1 (value) + " dB"; }

juce::String monitoringStatusText (int bypassMode, bool mono)
{
    const char* mode = bypassMode == 1 ? "BYPASS" : bypassMode == 2 ? "GAIN MATCH" : bypassMode == 3 ? "DELTA" : nullptr;
    if (bypassMode > 0 && mode != nullptr)
        return mono ? juce::String (mode) + juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 MONO")) : juce::String (mode);
    return bypassMode == 0 && mono ? juce::String ("MONO") : juce::String();
}

ValueTexts valueTexts (const PaintedValues& v)
{
    return { fixed1 (v.attack) + " ms", (v.autoRelease ? juce::String (v.liveReleaseMs) : general (v.release)) + " ms",
             general (v.stereoLink) + " %", general (v.characterMix) + " %" };
}

juce::String gainReductionText (float db) { return fixed1 (db) + " dB"; }

std::array<juce::String, 6> readoutValueTexts (const MeterDisplayState& m)
{
    // -144 stands for no value: INTEGRATED and PSR show "---", TRUE PEAK the number.
    const auto orNone = [] (float v, const char* unit) { return v > -144.0f ? fixed1 (v) + unit : juce::String ("---"); };
    return { orNone (m.integratedLufs, " LUFS"), gainReductionText (m.grReadout), gainReductionText (m.maxGr),
             fixed1 (m.truePeakReadout) + " dBTP", orNone (m.psr, " dB"), fixed1 (m.loudnessRange) + " LU" };
}
} // namespace velmora::editor
