#pragma once
// Helpers for the preset tests: a prepared processor with a strip whose loads
// complete, alerts answered in place of a user, and the user preset folder
// (inside the temporary home folder the test main sets up).
#include "ProcessorTestUtils.h"
#include "presets/PresetFile.h"
#include "presets/PresetMenus.h"
#include "presets/PresetStore.h"
#include "presets/PresetStripComponent.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace velmora::test
{
inline float rawValue (NewProjectAudioProcessor& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); }

/** Every parameter's raw value, in layout order. */
inline std::vector<float> allRawValues (NewProjectAudioProcessor& p)
{
    std::vector<float> values;
    for (auto* id : velmora::ParamIds::all)
        values.push_back (rawValue (p, id));
    return values;
}

/** A processor prepared at 44.1 kHz with a strip; blocks of silence run
    while waiting, so that ducked changes complete. */
struct PresetRig
{
    PresetRig()
    {
        p.prepareToPlay (44100.0, 512);
        strip.setSize (240, 28);
    }

    void processBlock()
    {
        buffer.clear();
        p.processBlock (buffer, midi);
    }

    /** Until no change is pending (an accepted load has been applied). */
    bool settle()
    {
        return pumpUntil ([this] { processBlock(); return ! p.isStateChangePending(); });
    }

    NewProjectAudioProcessor p;
    PresetStripComponent strip { p };
    juce::AudioBuffer<float> buffer { 2, 512 };
    juce::MidiBuffer midi;
};

/** Answers alerts while alive, recording each. */
struct AlertRecorder
{
    explicit AlertRecorder (int answerWith = 0) : answer (answerWith)
    {
        PresetDialogs::setAlertInterceptor ([this] (const PresetDialogs::AlertRequest& r)
        {
            alerts.push_back ({ r.title, r.message });
            return answer;
        });
    }
    ~AlertRecorder() { PresetDialogs::setAlertInterceptor (nullptr); }

    int answer;
    std::vector<std::pair<juce::String, juce::String>> alerts;
};

/** The user preset folder, removed before and after each test. */
struct PresetFolderTest : ::testing::Test
{
    void SetUp() override
    {
        musicRoot().deleteRecursively();
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override
    {
        musicRoot().setReadOnly (false, true);
        musicRoot().deleteRecursively();
    }

    static juce::File musicRoot() { return juce::File::getSpecialLocation (juce::File::userMusicDirectory); }

    juce::File write (const juce::String& name, const juce::String& text) const
    {
        const auto file = folder.getChildFile (name + QuillmarPresets::kPresetExtension);
        EXPECT_TRUE (file.replaceWithText (text, false, false, nullptr));
        return file;
    }

    /** Every name in the folder, sorted (temporary files included). */
    juce::StringArray namesInFolder() const
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }

    juce::File folder = PresetStripComponent::getUserPresetFolder();
};
} // namespace velmora::test
