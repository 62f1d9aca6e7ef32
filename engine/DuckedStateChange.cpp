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
//
// A host that calls no processing function (not prepared, released, its
// transport stopped, a stand-alone application without an audio device)
// would leave an accepted change pending for ever, every later one refused,
// while the strip already shows the new preset. When no block has run for a
// while the change is applied at once, under the callback lock: nothing is
// playing, so nothing can click, and a host that resumes waits for it.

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
    blocksSeenByTimer = blocksProcessed.load();
    lastBlockSeenAtMs = juce::Time::getMillisecondCounterHiRes();
    startTimer (2);
    return true;
}

void NewProjectAudioProcessor::timerCallback()
{
    if (fullyDucked.load())
    {
        runPendingChange (true);
        return;
    }

    const auto blocks = blocksProcessed.load();
    const auto now = juce::Time::getMillisecondCounterHiRes();
    if (blocks != blocksSeenByTimer)
    {
        blocksSeenByTimer = blocks;
        lastBlockSeenAtMs = now;
        return;
    }

    if (now - lastBlockSeenAtMs < (double) idleAfterMs.load())
        return;

    // No block is running. The lock keeps a host that resumes right now out
    // of the block until the change is in place.
    const juce::ScopedLock blockLock (getCallbackLock());
    if (fullyDucked.load() || blocksProcessed.load() != blocksSeenByTimer)
        return; // a block came after all: the fade goes on as usual

    // The audio side is idle and held off, so its duck state is set here as
    // a preparation would set it. A request no block has taken never started
    // a fade: the output stays open. A fade that did start (the host stopped
    // in the middle of it) turns back from where it stands when blocks run
    // again; requests are accepted again at once.
    duckRequest.store (false);
    if (ducking.load())
    {
        velmora::setTargetIfChanged (duckGain, 1.0f);
        ducking.store (false);
    }
    runPendingChange (false);
}

void NewProjectAudioProcessor::runPendingChange (bool fadeBackIn)
{
    // Stopped before the change runs, so a change that pumps the message
    // loop (a modal dialog) cannot re-enter here and open the output early.
    stopTimer();

    const auto change = std::move (pendingChange);
    pendingChange = nullptr;

    const auto finish = [this, fadeBackIn]
    {
        changePending = false;
        fullyDucked.store (false);
        if (fadeBackIn)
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

    // Four of the largest blocks, and never less than 200 ms: a host that is
    // merely late with a block (a large buffer, a busy machine) still gets
    // the fade.
    const double blockMs = fs > 0.0 ? 1000.0 * (double) maxBlock / fs : 0.0;
    idleAfterMs.store (std::max (kMinIdleMs, (int) std::ceil (4.0 * blockMs)));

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
    // Only blocks with samples move a fade; a host that is stopped may still
    // send empty ones (to pass parameter changes). One writer: this thread.
    if (buffer.getNumSamples() > 0)
        blocksProcessed.store (blocksProcessed.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);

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
