#pragma once
#include <juce_audio_basics/juce_audio_basics.h>
#include "engine/dsp/DspMath.h"

namespace velmora
{
/** Sets a smoother's target the way the engine expects: a target approximately
    equal to the present one (within the smallest normal float, or within
    FLT_EPSILON of the larger magnitude) changes nothing, so an automation value
    that only wobbles in its last bit does not restart a full-length ramp. */
inline void setTargetIfChanged (juce::SmoothedValue<float>& smoother, float newTarget) noexcept
{
    if (dsp::approximatelyEqualTarget (newTarget, smoother.getTargetValue()))
        return;

    smoother.setTargetValue (newTarget);
}
} // namespace velmora
