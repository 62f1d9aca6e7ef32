#pragma once
// A host's audio thread for the host-level tests: prepares a loaded plug-in
// and processes loud blocks on a thread of its own for as long as it lives.
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace velmora::test
{
struct HostAudioThread
{
    explicit HostAudioThread (juce::AudioPluginInstance& p) : plugin (p)
    {
        plugin.setRateAndBufferSizeDetails (48000.0, 512);
        plugin.prepareToPlay (48000.0, 512);
        thread = std::thread ([this]
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            double phase = 0.0;
            while (! stop.load())
            {
                for (int i = 0; i < 512; ++i, phase += 0.13)
                    buffer.setSample (0, i, (float) (1.5 * std::sin (phase)));
                buffer.copyFrom (1, 0, buffer, 0, 0, 512);
                plugin.processBlock (buffer, midi);
                blocks.fetch_add (1);
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        });
    }

    ~HostAudioThread()
    {
        stop = true;
        thread.join();
        plugin.releaseResources();
    }

    HostAudioThread (const HostAudioThread&) = delete;
    HostAudioThread& operator= (const HostAudioThread&) = delete;

    juce::AudioPluginInstance& plugin;
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread thread;
};
} // namespace velmora::test
