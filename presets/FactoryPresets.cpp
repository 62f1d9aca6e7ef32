// The factory preset table and its documents. Message thread.
#include "presets/FactoryPresets.h"
#include "presets/PresetFile.h"
#include "presets/PresetLoading.h"

namespace FactoryPresetRegistry
{
namespace
{
namespace Id = velmora::ParamIds;

/** The values every factory preset shares; each preset then sets its own. */
FactoryPreset makePreset (const char* name, float attack, float release, float autoRelease,
                          float stereoLink, float character, float characterMix)
{
    // The six values not taken as arguments are the same in every preset, and the map gets one
    // entry per tracked ID, twelve in all.
    return { name,
             { { Id::inputGain, 0.0f }, { Id::ceiling, -1.0f }, { Id::msMode, 0.0f },
               { Id::attack, attack }, { Id::release, release }, { Id::autoRelease, autoRelease },
               { Id::lookahead, 2.0f }, { Id::oversampling, 2.0f }, { Id::detection, 0.0f },
               { Id::stereoLink, stereoLink }, { Id::character, character }, { Id::characterMix, characterMix } } };
}

// Each preset differs only in these six arguments; Warm Weight, for example, gives attack 2,
// release 300, autoRelease 0, stereoLink 100, character 2, characterMix 30.
FactoryPreset makeCleanControl()     { return makePreset ("Clean Control",   1.0f, 120.0f, 1.0f, 100.0f, 0.0f, 0.0f); }
FactoryPreset makeSoftCohesion()     { return makePreset ("Soft Cohesion",   1.0f, 120.0f, 1.0f,  85.0f, 1.0f, 30.0f); }
FactoryPreset makeWarmWeight()       { return makePreset ("Warm Weight",     2.0f, 300.0f, 0.0f, 100.0f, 2.0f, 30.0f); }
FactoryPreset makePunchRetention()   { return makePreset ("Punch Retention", 3.0f, 100.0f, 0.0f,  75.0f, 3.0f, 30.0f); }
FactoryPreset makeVintageFinish()    { return makePreset ("Vintage Finish",  3.0f, 120.0f, 1.0f, 100.0f, 4.0f, 30.0f); }

void addParam (juce::XmlElement& root, const char* id, float value)
{
    auto* child = root.createNewChildElement ("PARAM");
    child->setAttribute ("id", id);
    child->setAttribute ("value", (double) value);
}
} // namespace

const std::array<FactoryPreset, 5>& getAll()
{
    // A function-local static is built once, on the first call, and lives until exit, so
    // references from getAll and pointers from find stay valid.
    static const std::array<FactoryPreset, 5> presets { makeCleanControl(), makeSoftCohesion(), makeWarmWeight(),
                                                        makePunchRetention(), makeVintageFinish() };
    return presets;
}

const FactoryPreset* find (const juce::String& name)
{
    // Linear search with exact, case-sensitive comparison; the first match wins.
    for (const auto& preset : getAll())
        if (preset.name == name)
            return &preset;

    return nullptr;
}

std::unique_ptr<juce::XmlElement> buildPresetXml (const FactoryPreset& preset, const juce::String& rootTag)
{
    auto root = std::make_unique<juce::XmlElement> (rootTag);

    // Walking kEligibleParamIds rather than the map keeps the PARAM children in layout order,
    // whatever order the map holds them in.
    for (auto* id : kEligibleParamIds)
    {
        const auto it = preset.values.find (id);
        addParam (*root, id, it != preset.values.end() ? it->second : 0.0f);
    }

    // Appended last, after the twelve tracked IDs.
    addParam (*root, velmora::ParamIds::bypassMode, 0.0f);
    return root;
}

bool loadFromXmlString (NewProjectAudioProcessor& processor, const juce::String& text,
                        const std::function<void (std::function<void()>)>& applier)
{
    // The UTF-8 bytes go through parsePresetText, which returns null for text over
    // kMaxPresetFileBytes and drops a leading byte-order mark; whatever it returns, null included,
    // is passed to loadDocument.
    return QuillmarPresets::loadDocument (processor, QuillmarPresets::parsePresetText (text.toRawUTF8(), text.getNumBytesAsUTF8()), applier);
}
} // namespace FactoryPresetRegistry
