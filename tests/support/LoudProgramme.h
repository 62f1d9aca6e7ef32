#pragma once
// A loud stereo test programme (tones over full scale with noise bursts) that
// is a pure function of the sample index, so that two instances can be fed the
// same audio from any point on. Any thread; no state.
#include <cmath>
#include <cstdint>
#include <utility>

namespace velmora::test
{
inline std::pair<float, float> loudProgramme (int i) noexcept
{
    auto x = (std::uint32_t) i;
    x ^= x >> 16; x *= 0x7feb352dU; x ^= x >> 15; x *= 0x846ca68bU; x ^= x >> 16;
    const float noise = (float) (x & 0xffff) / 32768.0f - 1.0f;

    const float tone = 1.6f * (float) std::sin (0.031 * i) + 0.7f * (float) std::sin (0.37 * i);
    const float burst = (i / 3000) % 3 == 0 ? 0.8f * noise : 0.0f;
    return { tone + burst, 0.6f * tone - burst };
}
} // namespace velmora::test
