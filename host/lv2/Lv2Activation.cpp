#include "host/lv2/Lv2Activation.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace velmora::host::lv2
{
namespace
{
/** The processors of the living instances. Looked up without allocating; only
    creating and destroying an instance changes the list. */
struct Instances
{
    std::mutex lock;
    std::vector<std::pair<LV2_Handle, juce::AudioProcessor*>> list;

    juce::AudioProcessor* find (LV2_Handle instance)
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto it = std::find_if (list.begin(), list.end(), [&] (const auto& e) { return e.first == instance; });
        return it != list.end() ? it->second : nullptr;
    }
};

Instances& instances()
{
    static Instances i;
    return i;
}
} // namespace

void noteInstance (LV2_Handle instance, juce::AudioProcessor& processor)
{
    auto& all = instances();
    const std::lock_guard<std::mutex> guard (all.lock);
    all.list.emplace_back (instance, &processor);
}

void forgetInstance (LV2_Handle instance)
{
    auto& all = instances();
    const std::lock_guard<std::mutex> guard (all.lock);
    all.list.erase (std::remove_if (all.list.begin(), all.list.end(), [&] (const auto& e) { return e.first == instance; }),
                    all.list.end());
}

void activate (LV2_Handle instance)
{
    // The framework prepared the processor for these when it created it.
    if (auto* p = instances().find (instance))
        p->prepareToPlay (p->getSampleRate(), p->getBlockSize());
}

void deactivate (LV2_Handle instance)
{
    if (auto* p = instances().find (instance))
        p->releaseResources();
}
} // namespace velmora::host::lv2
