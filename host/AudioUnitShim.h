#pragma once
// What the Audio Unit client does for the processor on macOS, as a small layer
// of our own for platforms without it: the factory entry points, the saved
// class-info dictionary, host parameter IDs and the latency property.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace velmora::host
{
/** Key of the processor's state in the saved class-info dictionary. */
inline constexpr const char* kStateKey = "jucePluginState";

/** A host's parameter ID: the 32-bit string hash h = 31 h + c over the
    parameter ID's characters, with bit 31 cleared. */
std::uint32_t hostParameterId (const juce::String& parameterId) noexcept;

/** Latency in seconds as the host sees it: samples / output rate, 0 while the
    rate is not positive. */
double latencyInSeconds (int latencySamples, double outputSampleRate) noexcept;

/** One plug-in instance as a host holds it. */
class AudioUnitInstance : private juce::AudioProcessorListener,
                          private juce::AsyncUpdater
{
public:
    explicit AudioUnitInstance (std::unique_ptr<juce::AudioProcessor> processorToUse);
    ~AudioUnitInstance() override;

    juce::AudioProcessor& getProcessor() noexcept { return *processor; }

    /** The host initialises the unit: prepare for the output rate and the
        largest number of frames per render call. */
    void initialise (double outputSampleRate, int maxFramesPerSlice);

    /** The class-info dictionary, holding the state block under kStateKey. */
    juce::NamedValueSet saveClassInfo();
    /** Restores from a class-info dictionary; false when it holds no state. */
    bool restoreClassInfo (const juce::NamedValueSet& classInfo);

    /** The latency property, in seconds. */
    double getLatencySeconds() const noexcept;

    /** Called on the message thread each time the latency property changes,
        with the new value in seconds. */
    std::function<void (double)> onLatencyPropertyChanged;

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
    void handleAsyncUpdate() override;

    std::unique_ptr<juce::AudioProcessor> processor;
    double outputRate = 0.0;
    double lastAnnouncedLatency = -1.0;
};
} // namespace velmora::host

extern "C"
{
/** The plug-in interface the factories hand to the host. */
struct VelmoraPlugInInterface
{
    /** Creates the processor; 0 on success. */
    int (*open) (VelmoraPlugInInterface* self);
    /** Destroys the processor and the interface. */
    int (*close) (VelmoraPlugInInterface* self);
    velmora::host::AudioUnitInstance* instance;
};

/** The two exported factory entry points; both return the same interface. */
VelmoraPlugInInterface* JuceAUFactory (const void* componentDescription);
VelmoraPlugInInterface* VelmoraAUFactory (const void* componentDescription);
}
