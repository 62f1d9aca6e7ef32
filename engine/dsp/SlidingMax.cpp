#include "engine/dsp/SlidingMax.h"

#include <algorithm>

namespace velmora::dsp
{
void SlidingMax::prepare (int maxLookahead)
{
    // Room for the longest window (lookahead + 1) plus slack, so the deque never
    // holds as many entries as the rings have slots.
    const std::int64_t needed = std::max<std::int64_t> (2, (std::int64_t) std::max (0, maxLookahead) + 3);
    std::int64_t capacity = 2;
    while (capacity < needed)
        capacity *= 2;

    indices.assign ((std::size_t) capacity, 0);
    values.assign ((std::size_t) capacity, 0.0f);
    mask = capacity - 1;
    reset();
    setWindow (window);
}

void SlidingMax::setWindow (int newWindow) noexcept
{
    const int capacity = (int) (mask + 1);
    window = std::clamp (newWindow, 1, std::max (1, capacity - 1));
}
} // namespace velmora::dsp
