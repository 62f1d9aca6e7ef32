#pragma once
// Small helpers shared by the JUCE-free DSP cores.
#include <cmath>
#include <algorithm>
#include <limits>

namespace velmora::dsp
{
/** Non-finite samples become 0, so they reach neither delay lines nor meters. */
inline float sanitise (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

/** The rule the engine's smoothers use to decide that a new target is the same as
    the present one: equal to within the smallest normal float, or to within
    FLT_EPSILON times the larger magnitude. */
inline bool approximatelyEqualTarget (float a, float b) noexcept
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;

    const float diff = std::abs (a - b);
    if (diff <= std::numeric_limits<float>::min())
        return true;
    return diff <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}
} // namespace velmora::dsp
