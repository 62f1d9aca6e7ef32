#pragma once
// What the automation memory benchmarks share: the envelope every automated
// parameter follows, and a run of blocks paced at real time with the heap in
// use (glibc's mallinfo2, every thread's allocations) read along the way.
#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <thread>

namespace velmora::bench
{
/** Automated parameter k's normalised value at t seconds: slow sines of
    different periods, so that the parameters' changes interleave. */
inline double automationEnvelope (double t, std::size_t k)
{
    return 0.5 + 0.5 * std::sin (t * (0.7 + 0.13 * (double) k));
}

/** Runs runBlock (t) for `seconds` of blocks paced at real time and prints
    how much the heap grew over the last three quarters of the run, per hour. */
template <typename RunBlock>
void reportPacedHeapGrowth (const char* what, double seconds, double rate, int block, RunBlock&& runBlock)
{
    const long blocks = (long) (seconds * rate / block);
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (block / rate));
    auto due = std::chrono::steady_clock::now();
    std::size_t heapFrom = 0;

    for (long b = 0; b < blocks; ++b)
    {
        runBlock ((double) b * block / rate);

        due += period;
        std::this_thread::sleep_until (due);
        if (b == blocks / 4)
            heapFrom = mallinfo2().uordblks;
    }

    const double span = 0.75 * seconds;
    const double grown = (double) mallinfo2().uordblks - (double) heapFrom;
    std::printf ("%s: heap %+.0f KiB over the last %.0f s, %.1f MB per hour\n", what, grown / 1024.0, span,
                 grown / span * 3600.0 / 1.0e6);
}
} // namespace velmora::bench
