#include "engine/PluginProcessor.h"

bool NewProjectAudioProcessor::requestDuckedStateChange (std::function<void()>)
{
    return false;
}

void NewProjectAudioProcessor::timerCallback()
{
}


void NewProjectAudioProcessor::prepareDuckGain (int rampSteps)
{
    duckGain.reset (rampSteps);
    duckGain.setCurrentAndTargetValue (1.0f);
}

void NewProjectAudioProcessor::consumeDuckRequests() noexcept
{
}

void NewProjectAudioProcessor::applyDuckGain (juce::AudioBuffer<float>&) noexcept
{
}
