/*
 * Checks the layer between the processor and an Audio Unit host: parameter ids hashed into host
 * numbers, both factories opening a unit once, state saved into a class-info dictionary and
 * restored into another unit, and latency changes announced to the host. An AudioUnitInstance owns
 * its processor, and the save, restore, initialise and latency calls all go through it. Latency
 * changes that the processor notices on an audio thread must reach the onLatencyPropertyChanged
 * callback on the message thread, and only when the value actually changes.
 */
#include <gtest/gtest.h>

#include "ProcessorTestUtils.h"
#include "host/AudioUnitShim.h"

using namespace velmora::host;

TEST (HostLayer, ParameterIdsAreTheClearedStringHash)
{
    // h = 31 h + c over the characters, bit 31 cleared.
    EXPECT_EQ (hostParameterId (""), 0u);
    // For "a" the hash is 31·0 + 97 = 97; for "ab" it is 97·31 + 98 = 3105.
    EXPECT_EQ (hostParameterId ("a"), 97u);
    EXPECT_EQ (hostParameterId ("ab"), 97u * 31u + 98u);
    // The hash of a longer name is recomputed with 32-bit unsigned wraparound, then bit 31 is
    // cleared by masking with 0x7fffffff.
    std::uint32_t h = 0;
    for (char c : std::string ("characterMix"))
        h = 31u * h + (std::uint32_t) c;
    EXPECT_EQ (hostParameterId ("characterMix"), h & 0x7fffffffu);

    // Every id must have bit 31 clear, and the ids must give 14 distinct numbers, so no two of
    // them collide.
    std::set<std::uint32_t> ids;
    for (const char* id : velmora::ParamIds::all)
    {
        EXPECT_EQ (hostParameterId (id) & 0x80000000u, 0u);
        ids.insert (hostParameterId (id));
    }
    EXPECT_EQ (ids.size(), 14u);
}

TEST (HostLayer, FactoriesCreateTheProcessor)
{
    // Both factory functions are exercised in the same way, each called with a null argument.
    for (auto* factory : { &JuceAUFactory, &VelmoraAUFactory })
    {
        auto* iface = factory (nullptr);
        ASSERT_NE (iface, nullptr);
        // open returns 0 on success and creates the instance; a second open on the same interface
        // must return non-zero.
        ASSERT_EQ (iface->open (iface), 0);
        ASSERT_NE (iface->instance, nullptr);
        EXPECT_EQ (iface->instance->getProcessor().getName(), "Velmora");
        EXPECT_NE (iface->open (iface), 0) << "opening twice is refused";
        EXPECT_EQ (iface->close (iface), 0);
    }
}

TEST (HostLayer, StateTravelsInTheClassInfoDictionary)
{
    // first owns its processor, and the reference p1 reaches into it to set parameters.
    AudioUnitInstance first (std::make_unique<NewProjectAudioProcessor>());
    auto& p1 = dynamic_cast<NewProjectAudioProcessor&> (first.getProcessor());
    velmora::test::setRaw (p1, "ceiling", -6.0f);
    velmora::test::setRaw (p1, "character", 3.0f);

    // The state is stored under kStateKey as binary data.
    const auto classInfo = first.saveClassInfo();
    ASSERT_TRUE (classInfo.contains (kStateKey));
    ASSERT_TRUE (classInfo[kStateKey].isBinaryData());

    AudioUnitInstance second (std::make_unique<NewProjectAudioProcessor>());
    // Restoring into a fresh unit with default parameters brings back both values.
    EXPECT_TRUE (second.restoreClassInfo (classInfo));
    auto& p2 = dynamic_cast<NewProjectAudioProcessor&> (second.getProcessor());
    EXPECT_FLOAT_EQ (p2.apvts.getRawParameterValue ("ceiling")->load(), -6.0f);
    EXPECT_FLOAT_EQ (p2.apvts.getRawParameterValue ("character")->load(), 3.0f);

    // An empty dictionary has no state key, so restoreClassInfo returns false.
    EXPECT_FALSE (second.restoreClassInfo ({}));
}

TEST (HostLayer, LatencyInSecondsAnnouncedFromTheMessageThread)
{
    // Latency in seconds is samples divided by the rate; a zero or negative rate gives 0 instead
    // of a division.
    EXPECT_DOUBLE_EQ (latencyInSeconds (290, 44100.0), 290.0 / 44100.0);
    EXPECT_EQ (latencyInSeconds (290, 0.0), 0.0);
    EXPECT_EQ (latencyInSeconds (290, -1.0), 0.0);

    AudioUnitInstance unit (std::make_unique<NewProjectAudioProcessor>());
    EXPECT_EQ (unit.getLatencySeconds(), 0.0) << "no rate before initialisation";

    std::vector<double> announced;
    // The test thread acts as the message thread here, so the callback must run on this thread.
    const auto messageThread = std::this_thread::get_id();
    unit.onLatencyPropertyChanged = [&] (double s)
    {
        EXPECT_EQ (std::this_thread::get_id(), messageThread);
        announced.push_back (s);
    };
    // Initialising announces the first latency, 290 samples at 44.1 kHz in this setup, and it is
    // delivered while the dispatch loop runs for 50 ms.
    unit.initialise (44100.0, 256);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ASSERT_EQ (announced.size(), 1u);
    EXPECT_DOUBLE_EQ (announced[0], 290.0 / 44100.0);

    // A change stated on another (audio) thread reaches the host on the message thread.
    auto& p = dynamic_cast<NewProjectAudioProcessor&> (unit.getProcessor());
    // Oversampling 0 changes the latency to 230 samples; processBlock notices the change on
    // another thread, yet it must be announced on the message thread.
    velmora::test::setRaw (p, "oversampling", 0.0f);
    std::thread audio ([&p]
    {
        juce::AudioBuffer<float> b (2, 256);
        b.clear();
        juce::MidiBuffer m;
        p.processBlock (b, m);
    });
    audio.join();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ASSERT_EQ (announced.size(), 2u);
    EXPECT_DOUBLE_EQ (announced[1], 230.0 / 44100.0);

    // Nothing new: nothing announced.
    unit.initialise (44100.0, 256);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (announced.size(), 2u);
}
