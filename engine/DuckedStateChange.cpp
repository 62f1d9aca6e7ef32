#include "engine/PluginProcessor.h"
#include "engine/SmootherTarget.h"

// A change that would click if applied while audio plays (a preset load) is
// applied on the message thread while the output is faded to silence. The
// threads hand over through four atomic flags:
//   duckRequest   message thread -> audio thread: start the fade-out
//   fullyDucked   audio thread -> timer: the output is silent
//   unduckRequest timer -> audio thread: start the fade-in
//   ducking       audio thread: from the fade-out's start to the fade-in's start
// changePending and pendingChange belong to the message thread alone.

bool NewProjectAudioProcessor::requestDuckedStateChange (std::function<void()> change)
{
    if (changePending || ducking.load())
        return false;

    changePending = true;
    pendingChange = std::move (change);

    // A flag left set by the previous change must not let this one run
    // before its own fade-out has reached silence.
    fullyDucked.store (false);
    duckRequest.store (true);
    startTimer (2);
    return true;
}

void NewProjectAudioProcessor::timerCallback()
{
    if (! fullyDucked.load())
        return;

    // Stopped before the change runs, so a change that pumps the message
    // loop (a modal dialog) cannot re-enter here and open the output early.
    stopTimer();

    const auto change = std::move (pendingChange);
    pendingChange = nullptr;

    const auto finish = [this]
    {
        changePending = false;
        fullyDucked.store (false);
        unduckRequest.store (true);
    };

    if (change)
    {
        // A change that throws still brings the output back, and later
        // changes are not refused for the rest of the session.
        try
        {
            change();
        }
        catch (...)
        {
            finish();
            throw;
        }
    }

    finish();
}

void NewProjectAudioProcessor::prepareDuckGain (int rampSteps)
{
    duckGain.reset (std::max (0, rampSteps));

    // A change that is fading out or waiting in silence stays silent through
    // the preparation: the next block start then finds the output fully
    // ducked and the change completes as usual. Otherwise the output is open.
    duckGain.setCurrentAndTargetValue (ducking.load() ? 0.0f : 1.0f);
    duckHoldSamples = 0;
    duckHoldPending = false;
}

void NewProjectAudioProcessor::holdDuckThroughFlush() noexcept
{
    // A change that switches oversampling or lookahead flushes the delay lines
    // at the start of the fade-in block; they then play silence for the
    // latency, and the programme would enter abruptly in the middle of the
    // fade. The fade-in waits for it (the latency is known at the block's end).
    if (ducking.load() || duckGain.isSmoothing() || duckGain.getCurrentValue() < 1.0f)
        duckHoldPending = true;
}

void NewProjectAudioProcessor::consumeDuckRequests() noexcept
{
    if (duckRequest.exchange (false))
    {
        velmora::setTargetIfChanged (duckGain, 0.0f);
        ducking.store (true);
    }

    if (unduckRequest.exchange (false))
    {
        velmora::setTargetIfChanged (duckGain, 1.0f);
        // The audio thread may have set the flag again between the timer's
        // clearing it and its fade-in request; left set, it would let the
        // next change run before any fade.
        fullyDucked.store (false);
        ducking.store (false);
    }

    if (ducking.load() && ! fullyDucked.load() && ! duckGain.isSmoothing() && duckGain.getCurrentValue() <= 0.0f)
        fullyDucked.store (true);
}

void NewProjectAudioProcessor::applyDuckGain (juce::AudioBuffer<float>& buffer) noexcept
{
    if (duckHoldPending)
    {
        // Silent through the restart; the fade then runs its full length from 0.
        duckHoldPending = false;
        duckHoldSamples = computeLatencySamples();
        const float target = duckGain.getTargetValue();
        duckGain.setCurrentAndTargetValue (0.0f);
        velmora::setTargetIfChanged (duckGain, target);
    }

    if (! ducking.load() && ! duckGain.isSmoothing() && duckHoldSamples == 0)
        return;

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    auto* const* channels = buffer.getArrayOfWritePointers();

    for (int i = 0; i < numSamples; ++i)
    {
        float g = 0.0f;
        if (duckHoldSamples > 0)
            --duckHoldSamples; // the ramp waits
        else
            g = duckGain.getNextValue();

        for (int ch = 0; ch < numChannels; ++ch)
            channels[ch][i] *= g;
    }
}
