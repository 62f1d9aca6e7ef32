#pragma once
// What the LV2 entry point adds to JUCE's LV2 client for a host's activate and
// deactivate, which the client leaves empty: a deactivated and re-activated
// instance starts from the state a new one starts from, as the VST3 wrapper's
// re-activation does, so two renders of the same audio are the same.
// Threads: the host's instantiation class (never during run()).
#include <lv2/core/lv2.h>

namespace juce
{
class AudioProcessor;
}

namespace velmora::host::lv2
{
/** Records the processor behind an instance the framework has just created. */
void noteInstance (LV2_Handle instance, juce::AudioProcessor& processor);
/** Forgets an instance the host is about to destroy. */
void forgetInstance (LV2_Handle instance);

/** The host activates the instance: the processor is prepared again for the
    rate and largest block it was made for, which flushes every line, detector,
    meter and smoother. Allocates nothing (the shape is unchanged). */
void activate (LV2_Handle instance);
/** The host deactivates the instance: the processor releases its resources. */
void deactivate (LV2_Handle instance);
} // namespace velmora::host::lv2
