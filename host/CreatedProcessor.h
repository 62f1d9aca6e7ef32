#pragma once
// The processor the plug-in factory made last on the calling thread. A format
// wrapper that hides its processor behind an opaque instance (JUCE's LV2
// client) creates it inside the call that makes the instance, on the host's
// thread; the entry point in front of it reads this right after that call.
namespace juce
{
class AudioProcessor;
}

namespace velmora::host
{
inline thread_local juce::AudioProcessor* processorCreatedOnThisThread = nullptr;
} // namespace velmora::host
