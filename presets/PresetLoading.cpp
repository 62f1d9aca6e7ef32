// Preset documents to parameter-state changes. Message thread.
#include "presets/PresetLoading.h"
#include "engine/PluginProcessor.h"
#include "presets/FactoryPresets.h"
#include "presets/PresetFile.h"

namespace QuillmarPresets
{
// The change holds the processor by reference, so the processor must outlive every change handed
// out; the document tree is captured by value, and preparing the replacement waits until the
// change actually runs.
std::function<void()> makeReplacementChange (NewProjectAudioProcessor& processor, juce::ValueTree document)
{
    return [&processor, document]
    {
        processor.apvts.replaceState (processor.prepareParameterReplacement (document));
    };
}

bool loadDocument (NewProjectAudioProcessor& processor, std::unique_ptr<juce::XmlElement> document, const Applier& applier)
{
    // A null document or a root whose tag differs from the state's type (compared ignoring case)
    // is rejected before any conversion, so the applier never sees it.
    if (document == nullptr || ! document->getTagName().equalsIgnoreCase (processor.apvts.state.getType().toString()))
        return false;

    const auto tree = juce::ValueTree::fromXml (*document);
    // fromXml can still produce an invalid tree; that counts as unusable and no change is made.
    if (! tree.isValid())
        return false;

    // With an empty applier a usable document still returns true, but no change is created or run.
    if (applier)
        applier (makeReplacementChange (processor, tree));

    return true;
}

bool loadPreset (NewProjectAudioProcessor& processor, const juce::File& file, const Applier& applier)
{
    return loadDocument (processor, readPresetDocument (file), applier);
}

std::map<juce::String, float> captureReferenceSnapshot (juce::AudioProcessorValueTreeState& apvts)
{
    std::map<juce::String, float> snapshot;

    // Listed IDs that this parameter tree lacks are skipped, so the snapshot can hold fewer
    // entries than the list; values are normalised 0 to 1.
    for (auto* id : FactoryPresetRegistry::kEligibleParamIds)
        if (auto* param = apvts.getParameter (id))
            snapshot[id] = param->getValue();

    return snapshot;
}
} // namespace QuillmarPresets
