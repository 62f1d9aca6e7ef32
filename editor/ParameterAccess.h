#pragma once
// How the window reads and writes parameters outside the framework's
// attachments: hand-written raw values and truncated choice reads. Message
// thread only (the writes notify the host synchronously).
#include <juce_audio_processors/juce_audio_processors.h>

namespace velmora::editor
{
/** Writes a raw value (in the parameter's own units; a choice index as a
    float) through the host-notifying setter, without a change gesture and
    without beginning an undo transaction. Returns false, writing nothing,
    when the tree has no parameter of that ID. */
bool setParameterByHand (juce::AudioProcessorValueTreeState& state, const juce::String& id, float raw);

/** A choice or switch read as the raw value truncated toward zero; a
    non-finite raw value reads as the parameter's default. 0 for an unknown ID. */
int readChoiceIndex (const juce::AudioProcessorValueTreeState& state, const juce::String& id);

/** Raw value of a parameter, or its default when the value is not finite. */
float readRawValue (const juce::AudioProcessorValueTreeState& state, const juce::String& id);

/** The bypass mode after clicking the button of mode `buttonMode` (1 BYPASS,
    2 GAIN MATCH, 3 DELTA): the lit mode goes back to 0, any other is replaced. */
constexpr int nextBypassMode (int currentMode, int buttonMode) noexcept
{
    return currentMode == buttonMode ? 0 : buttonMode;
}
} // namespace velmora::editor
