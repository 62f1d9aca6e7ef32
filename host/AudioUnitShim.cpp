/*
 * Implements the Audio Unit-style layer: each C factory hands out a new interface whose open
 * creates an AudioUnitInstance owning the processor from createPluginFilter, and whose close
 * deletes both. The instance listens to its processor, and a latency change schedules an async
 * update. On the message thread that update converts samples to seconds with the rate stored by
 * initialise, and calls onLatencyPropertyChanged only when the value differs from the last one
 * announced. Class info carries the processor's state block under kStateKey.
 */
#include "host/AudioUnitShim.h"

namespace velmora::host
{
std::uint32_t hostParameterId (const juce::String& parameterId) noexcept
{
    std::uint32_t h = 0;
    // Unsigned arithmetic wraps modulo 2^32; for "ab", h = 31 * 97 + 98 = 3105.
    for (auto p = parameterId.getCharPointer(); ! p.isEmpty(); ++p)
        h = 31u * h + (std::uint32_t) *p;
    return h & 0x7fffffffu;
}

double latencyInSeconds (int latencySamples, double outputSampleRate) noexcept
{
    // For example, 480 samples at 48000 Hz give 0.01 seconds.
    return outputSampleRate > 0.0 ? (double) latencySamples / outputSampleRate : 0.0;
}

AudioUnitInstance::AudioUnitInstance (std::unique_ptr<juce::AudioProcessor> processorToUse)
    : processor (std::move (processorToUse))
{
    processor->addListener (this);
}

AudioUnitInstance::~AudioUnitInstance()
{
    // Drops a latency announcement still queued before the processor stops reporting to this
    // instance.
    cancelPendingUpdate();
    processor->removeListener (this);
}

void AudioUnitInstance::initialise (double outputSampleRate, int maxFramesPerSlice)
{
    outputRate = outputSampleRate;
    processor->setRateAndBufferSizeDetails (outputSampleRate, maxFramesPerSlice);
    processor->prepareToPlay (outputSampleRate, maxFramesPerSlice);
    // Announces the latency at the new rate even if the processor reported no change;
    // lastAnnouncedLatency starts at -1, so the first non-negative value goes out.
    triggerAsyncUpdate();
}

juce::NamedValueSet AudioUnitInstance::saveClassInfo()
{
    juce::MemoryBlock state;
    processor->getStateInformation (state);

    juce::NamedValueSet classInfo;
    classInfo.set (kStateKey, juce::var (state));
    return classInfo;
}

bool AudioUnitInstance::restoreClassInfo (const juce::NamedValueSet& classInfo)
{
    const auto* state = classInfo.getVarPointer (kStateKey);
    // A missing key or a non-binary value leaves the processor's state untouched.
    if (state == nullptr || ! state->isBinaryData())
        return false;

    const auto* block = state->getBinaryData();
    processor->setStateInformation (block->getData(), (int) block->getSize());
    return true;
}

double AudioUnitInstance::getLatencySeconds() const noexcept
{
    return latencyInSeconds (processor->getLatencySamples(), outputRate);
}

void AudioUnitInstance::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // May arrive on the audio thread; the host hears of it on the message thread.
    if (details.latencyChanged)
        triggerAsyncUpdate();
}

void AudioUnitInstance::handleAsyncUpdate()
{
    const double seconds = getLatencySeconds();
    // Repeated triggers that give the same value are dropped.
    if (seconds == lastAnnouncedLatency)
        return;

    lastAnnouncedLatency = seconds;
    if (onLatencyPropertyChanged)
        onLatencyPropertyChanged (seconds);
}
} // namespace velmora::host

namespace
{
int openInstance (VelmoraPlugInInterface* self)
{
    // A second open on the same interface is refused rather than replacing the instance it holds.
    if (self == nullptr || self->instance != nullptr)
        return -1;

    self->instance = new velmora::host::AudioUnitInstance (std::unique_ptr<juce::AudioProcessor> (createPluginFilter()));
    return 0;
}

int closeInstance (VelmoraPlugInInterface* self)
{
    if (self == nullptr)
        return -1;

    // The instance is null if open never succeeded. Close also frees the interface, so the caller
    // must not touch self afterwards.
    delete self->instance;
    delete self;
    return 0;
}

VelmoraPlugInInterface* makeInterface()
{
    return new VelmoraPlugInInterface { openInstance, closeInstance, nullptr };
}
} // namespace

extern "C" VelmoraPlugInInterface* JuceAUFactory (const void*) { return makeInterface(); }
extern "C" VelmoraPlugInInterface* VelmoraAUFactory (const void*) { return makeInterface(); }
