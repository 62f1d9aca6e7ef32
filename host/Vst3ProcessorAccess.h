#pragma once
// How the VST3 entry point (host/vst3/Vst3ActivationShim.cpp) reaches the
// processor behind a component the framework created: through the framework's
// VST3 client extension, with an interface ID of our own that no host asks for.
// Message thread (the component's creation).
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <cstring>

namespace velmora::host
{
inline constexpr char kProcessorAccessIid[16] = { 'V', 'e', 'l', 'm', 'o', 'r', 'a', '-',
                                                  'p', 'r', 'o', 'c', 'e', 's', 's', 'r' };

/** The answer of the processor's extension: itself for our ID, nothing else
    (0 and -1 are the interface's "ok" and "no interface" on this platform). */
inline std::int32_t answerProcessorAccess (juce::AudioProcessor& processor, const char* iid, void** obj) noexcept
{
    if (iid != nullptr && std::memcmp (iid, kProcessorAccessIid, sizeof (kProcessorAccessIid)) == 0)
    {
        *obj = &processor;
        return 0;
    }
    *obj = nullptr;
    return -1;
}
} // namespace velmora::host
