#pragma once
// Running maximum over the last `window` magnitudes: the peak detector of the
// lookahead gain computer. A monotonic deque kept in two power-of-two rings, so
// every push is constant amortised work with a mask instead of a modulo.
#include <cstdint>
#include <vector>

namespace velmora::dsp
{
class SlidingMax
{
public:
    /** Sizes the rings for windows up to maxLookahead + 1 samples and empties the
        detector. The only function that allocates. */
    void prepare (int maxLookahead);

    /** Empties the detector; the window stays. */
    void reset() noexcept
    {
        head = 0;
        tail = 0;
        lastIndex = -1;
    }

    /** Window length in samples (the lookahead + 1). Kept within 1 .. capacity - 1
        so the rings cannot overflow even if asked for more than prepare allowed. */
    void setWindow (int newWindow) noexcept;

    /** Pushes the magnitude of the next sample and returns the largest magnitude
        among the last `window` samples, this one included. */
    float push (float v) noexcept
    {
        const std::int64_t t = ++lastIndex;

        while (tail != head && v >= values[(std::size_t) ((tail - 1) & mask)])
            --tail;

        indices[(std::size_t) (tail & mask)] = t;
        values[(std::size_t) (tail & mask)] = v;
        ++tail;

        while (indices[(std::size_t) (head & mask)] <= t - window)
            ++head;

        return values[(std::size_t) (head & mask)];
    }

    /** The current window maximum; 0 when nothing has been pushed. */
    float getMax() const noexcept { return head == tail ? 0.0f : values[(std::size_t) (head & mask)]; }

    int getWindow() const noexcept { return window; }
    int getCapacity() const noexcept { return (int) (mask + 1); }
    bool isEmpty() const noexcept { return head == tail; }

    std::vector<std::int64_t> indices;
    std::vector<float> values;
    std::int64_t mask = 0;
    std::int64_t head = 0;
    std::int64_t tail = 0;
    std::int64_t lastIndex = -1;
    int window = 1;
};
} // namespace velmora::dsp
