// The texts the window paints from values. Pure; any thread.
#include "editor/EditorTexts.h"

#include <cmath>

namespace velmora::editor
{
juce::String fixed1 (float value) { return juce::String ((double) value, 1); }

juce::String general (float value) { return juce::String ((double) value); }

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

juce::String gainReductionText (float db)
{
    // A gain a hair below unity (a block with nothing to limit) or a
    // read-out returning to zero would otherwise print "-0.0".
    return (std::abs (db) < 0.05f ? juce::String ("0.0") : fixed1 (db)) + " dB";
}

std::array<juce::String, 6> readoutValueTexts (const MeterDisplayState& m)
{
    // -144 stands for no value: INTEGRATED and PSR show "---", TRUE PEAK the number.
    const auto orNone = [] (float v, const char* unit) { return v > -144.0f ? fixed1 (v) + unit : juce::String ("---"); };
    return { orNone (m.integratedLufs, " LUFS"), gainReductionText (m.grReadout), gainReductionText (m.maxGr),
             fixed1 (m.truePeakReadout) + " dBTP", orNone (m.psr, " dB"), fixed1 (m.loudnessRange) + " LU" };
}
} // namespace velmora::editor
