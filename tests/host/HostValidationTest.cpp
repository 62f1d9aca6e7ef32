// Loads the built VST3 and LV2 bundles through JUCE's own plug-in hosting and
// checks them the way a validator would.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "BundlePaths.h"

#include <cmath>
#include <random>

namespace
{
const char* const kLv2Uri = "https://quillmar.audio/plugins/velmora";

const std::vector<std::pair<const char*, const char*>> kParameters {
    { "inputGain", "Input Gain" }, { "ceiling", "Ceiling" }, { "msMode", "M-S Mode" },
    { "attack", "Attack" }, { "release", "Release" }, { "autoRelease", "Auto Release" },
    { "lookahead", "Lookahead" }, { "oversampling", "Oversampling" }, { "detection", "Detection" },
    { "stereoLink", "Stereo Link" }, { "character", "Character" }, { "characterMix", "Character Mix" },
    { "bypassMode", "Bypass Mode" }, { "truePeak", "True Peak" }
};

struct Format
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> make;
    std::function<juce::String (juce::AudioPluginFormat&)> locate;
};

std::vector<Format> formats()
{
    return {
        { "VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); },
          [] (juce::AudioPluginFormat&) { return juce::File (velmora::test::vst3Bundle()).getFullPathName(); } },
        { "LV2", [] { return std::make_unique<juce::LV2PluginFormat>(); },
          [] (juce::AudioPluginFormat& f)
          {
              const juce::File bundle (velmora::test::lv2Bundle());
              f.searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), true, false);
              return juce::String (kLv2Uri);
          } },
    };
}

class HostedPlugin : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        format = GetParam().make();
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, GetParam().locate (*format));
        ASSERT_EQ (found.size(), 1) << "the bundle describes one plug-in";
        description = *found[0];
    }

    std::unique_ptr<juce::AudioPluginInstance> load (double rate, int block)
    {
        juce::String error;
        auto instance = format->createInstanceFromDescription (description, rate, block, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::PluginDescription description;
};

bool isClean (float x)
{
    return std::isfinite (x) && (x == 0.0f || std::abs (x) >= std::numeric_limits<float>::min());
}

void render (juce::AudioPluginInstance& plugin, double rate, std::vector<int> blockSizes, int maxBlock, int totalSamples)
{
    plugin.setRateAndBufferSizeDetails (rate, maxBlock);
    plugin.prepareToPlay (rate, maxBlock);

    juce::AudioBuffer<float> buffer (2, maxBlock);
    juce::MidiBuffer midi;
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    int done = 0;
    size_t k = 0;
    double phase = 0.0;
    while (done < totalSamples)
    {
        const int n = std::min (blockSizes[k++ % blockSizes.size()], totalSamples - done);
        buffer.setSize (2, n, false, false, true);
        for (int i = 0; i < n; ++i)
        {
            // A loud sine with noise bursts, +6 dB over full scale at times.
            const float s = (float) (1.8 * std::sin (phase)) + ((done + i) % 4096 < 512 ? noise (rng) : 0.0f);
            phase += 2.0 * juce::MathConstants<double>::pi * 997.0 / rate;
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, -0.5f * s);
        }
        plugin.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE (isClean (buffer.getSample (ch, i))) << "sample " << done + i << " = " << buffer.getSample (ch, i);
        done += n;
    }
    plugin.releaseResources();
}
} // namespace

TEST_P (HostedPlugin, DescribesItself)
{
    auto plugin = load (44100.0, 512);
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "Velmora");
    EXPECT_EQ (description.manufacturerName, "Quillmar Audio");
    if (juce::String (GetParam().name) == "VST3")
        EXPECT_EQ (description.version, "1.1.4");
    EXPECT_FALSE (description.isInstrument);

    ASSERT_EQ (plugin->getBusCount (true), 1);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getChannelCountOfBus (true, 0), 2);
    EXPECT_EQ (plugin->getChannelCountOfBus (false, 0), 2);

    // The wrappers add a host bypass of their own. LV2 describes parameters as
    // an unordered set (JUCE's host sorts them by URI), so only VST3 can show
    // the layout order.
    juce::StringArray names;
    for (auto* p : plugin->getParameters())
        names.add (p->getName (64));
    names.removeString ("Bypass");
    ASSERT_EQ (names.size(), (int) kParameters.size()) << names.joinIntoString (", ");

    juce::StringArray expected;
    for (const auto& p : kParameters)
        expected.add (p.second);
    if (juce::String (GetParam().name) != "VST3")
    {
        names.sort (false);
        expected.sort (false);
    }
    EXPECT_EQ (names.joinIntoString (", "), expected.joinIntoString (", "));
}

TEST_P (HostedPlugin, ReportsLatency)
{
    for (auto [rate, expected] : { std::pair { 44100.0, 290 }, std::pair { 48000.0, 298 } })
    {
        auto plugin = load (rate, 512);
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (rate, 512);
        // Wrappers pass the latency on asynchronously or with the next block.
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        plugin->processBlock (buffer, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        EXPECT_EQ (plugin->getLatencySamples(), expected) << rate;
        plugin->releaseResources();
    }
}

TEST_P (HostedPlugin, ProcessesCleanlyAtEveryRateAndBlockSize)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const std::vector<std::vector<int>> patterns { { 1 }, { 64 }, { 512 }, { 4096 }, { 17, 512, 1, 300, 64, 4096, 5 } };
        for (const auto& pattern : patterns)
        {
            auto plugin = load (rate, 4096);
            ASSERT_NE (plugin, nullptr);
            const int total = pattern.size() == 1 && pattern[0] == 1 ? 3000 : (int) rate / 4;
            render (*plugin, rate, pattern, *std::max_element (pattern.begin(), pattern.end()), total);
            if (HasFatalFailure())
                return;
        }
    }
}

TEST_P (HostedPlugin, StateRoundTrip)
{
    // Parameters are found by name: LV2 hosts order them by URI.
    const auto param = [] (juce::AudioPluginInstance& plugin, const char* name) -> juce::AudioProcessorParameter*
    {
        for (auto* p : plugin.getParameters())
            if (p->getName (64) == name)
                return p;
        return nullptr;
    };

    auto first = load (48000.0, 512);
    ASSERT_NE (first, nullptr);
    std::vector<float> set;
    for (size_t i = 0; i < kParameters.size(); ++i)
    {
        auto* p = param (*first, kParameters[i].second);
        ASSERT_NE (p, nullptr) << kParameters[i].second;
        // A distinct, legal value for each parameter, away from its default.
        const int steps = p->getNumSteps();
        const float v = steps > 1 && steps < 100 ? (float) ((i % (size_t) (steps - 1)) + 1) / (float) (steps - 1) : 0.37f;
        p->setValueNotifyingHost (v);
        set.push_back (p->getValue());
    }

    // LV2 passes parameter changes in both directions with the next block.
    const auto runOneBlock = [] (juce::AudioPluginInstance& plugin)
    {
        plugin.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        plugin.processBlock (buffer, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    };
    runOneBlock (*first);

    juce::MemoryBlock state;
    first->getStateInformation (state);

    auto second = load (48000.0, 512);
    ASSERT_NE (second, nullptr);
    second->setStateInformation (state.getData(), (int) state.getSize());
    runOneBlock (*second);
    for (size_t i = 0; i < kParameters.size(); ++i)
        // Within half a step of the finest-stepped parameter's interval.
        EXPECT_NEAR (param (*second, kParameters[i].second)->getValue(), set[i], 0.0011f) << kParameters[i].first;
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, ::testing::ValuesIn (formats()),
                          [] (const auto& info) { return std::string (info.param.name); });

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
