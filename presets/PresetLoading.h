#pragma once
// Turning a preset document into the change that replaces the parameter
// state, for the ducked change to run. Message thread.
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>
#include <memory>

class NewProjectAudioProcessor;

namespace QuillmarPresets
{
/** Receives the change that applies a usable document; decides whether and
    when it runs. */
using Applier = std::function<void (std::function<void()>)>;

/** The change that replaces the whole parameter state with the document,
    prepared at the moment it runs (unmentioned parameters and the bypass
    mode keep the values they have then). */
std::function<void()> makeReplacementChange (NewProjectAudioProcessor& processor, juce::ValueTree document);

/** Hands the applier the change for a parameter document whose root is the
    parameter tree's type in any letter case. False (and no change) for a
    missing document or another root. */
bool loadDocument (NewProjectAudioProcessor& processor, std::unique_ptr<juce::XmlElement> document, const Applier& applier);

/** As loadDocument, for a user preset file read safely. */
bool loadPreset (NewProjectAudioProcessor& processor, const juce::File& file, const Applier& applier);

/** The tracked parameters' normalised values, by ID (the modified marker's reference). */
std::map<juce::String, float> captureReferenceSnapshot (juce::AudioProcessorValueTreeState& apvts);
} // namespace QuillmarPresets
