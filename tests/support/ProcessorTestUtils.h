#pragma once
// Helpers for tests that drive the processor directly.
#include "engine/PluginProcessor.h"

#include <functional>
#include <vector>

namespace velmora::test
{
/** Sets a parameter from its raw value, as the editor does. */
inline void setRaw (NewProjectAudioProcessor& p, const char* id, float raw)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (raw));
}

/** Pumps the message loop (where the processor's 2 ms timer fires) until the
    condition holds; false if it does not within a generous limit. */
inline bool pumpUntil (const std::function<bool()>& condition, int limitMs = 5000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    return true;
}

inline void pumpFor (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

/** The content of the call-out open over `window`, when it is a `Content`. */
template <typename Content>
Content* callOutContentIn (juce::Component& window)
{
    for (auto* child : window.getChildren())
        if (auto* box = dynamic_cast<juce::CallOutBox*> (child))
            for (auto* inner : box->getChildren())
                if (auto* content = dynamic_cast<Content*> (inner))
                    return content;
    return nullptr;
}

/** Closes every call-out open over `window` and lets the boxes go. */
inline void dismissCallOutsIn (juce::Component& window)
{
    for (auto* child : window.getChildren())
        if (auto* box = dynamic_cast<juce::CallOutBox*> (child))
            box->dismiss();
    pumpFor (100);
}

/** Counts latency changes the processor announces to its host. */
struct LatencyListener : juce::AudioProcessorListener
{
    explicit LatencyListener (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~LatencyListener() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor* p, const ChangeDetails& d) override
    {
        if (d.latencyChanged)
            reports.push_back (p->getLatencySamples());
    }

    juce::AudioProcessor& processor;
    std::vector<int> reports;
};

/** Runs `numSamples` of a generated stereo signal through the processor in
    blocks of the given sizes (cycled), collecting the output. */
struct Rendered
{
    std::vector<float> left, right;
};

inline Rendered render (NewProjectAudioProcessor& p, int numSamples, const std::vector<int>& blockSizes,
                        const std::function<std::pair<float, float> (int)>& source)
{
    Rendered out;
    juce::AudioBuffer<float> buffer (2, *std::max_element (blockSizes.begin(), blockSizes.end()));
    juce::MidiBuffer midi;
    int done = 0;
    size_t k = 0;
    while (done < numSamples)
    {
        const int n = std::min (blockSizes[k++ % blockSizes.size()], numSamples - done);
        buffer.setSize (2, n, false, false, true);
        for (int i = 0; i < n; ++i)
        {
            const auto [l, r] = source (done + i);
            buffer.setSample (0, i, l);
            buffer.setSample (1, i, r);
        }
        p.processBlock (buffer, midi);
        for (int i = 0; i < n; ++i)
        {
            out.left.push_back (buffer.getSample (0, i));
            out.right.push_back (buffer.getSample (1, i));
        }
        done += n;
    }
    return out;
}
} // namespace velmora::test
