#pragma once
// The five factory presets compiled into the plug-in, the table of parameters
// a preset tracks, and the document a factory preset loads as. Message thread.
#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <map>
#include <memory>

#include "engine/Parameters.h"

class NewProjectAudioProcessor;

namespace FactoryPresetRegistry
{
/** The parameters a preset tracks (modified marker, Init, factory tables), in
    layout order: all but "bypassMode" and "truePeak". */
inline constexpr std::array<const char*, 12> kEligibleParamIds {
    velmora::ParamIds::inputGain, velmora::ParamIds::ceiling, velmora::ParamIds::msMode,
    velmora::ParamIds::attack, velmora::ParamIds::release, velmora::ParamIds::autoRelease,
    velmora::ParamIds::lookahead, velmora::ParamIds::oversampling, velmora::ParamIds::detection,
    velmora::ParamIds::stereoLink, velmora::ParamIds::character, velmora::ParamIds::characterMix
};

struct FactoryPreset
{
    juce::String name;
    /** Parameter ID to raw value in the parameter's own units; every tracked ID, no others. */
    std::map<juce::String, float> values;
};

/** The five presets in list order, built on first use. */
const std::array<FactoryPreset, 5>& getAll();

/** The preset of that exact name, or nullptr. */
const FactoryPreset* find (const juce::String& name);

/** The preset's parameter document: one "PARAM" per tracked ID with its value
    (0 when the preset has none), then "bypassMode" 0; no "truePeak", so a load
    leaves True Peak as it is. */
std::unique_ptr<juce::XmlElement> buildPresetXml (const FactoryPreset& preset, const juce::String& rootTag);

/** Hands the change that loads a parameter document given as text to the
    applier (at most once, synchronously). False when the text is not a
    plain parameter document. */
bool loadFromXmlString (NewProjectAudioProcessor& processor, const juce::String& text,
                        const std::function<void (std::function<void()>)>& applier);
} // namespace FactoryPresetRegistry
