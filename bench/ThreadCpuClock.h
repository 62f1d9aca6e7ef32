#pragma once
// CPU time the calling thread has used, for the benchmarks that set it beside
// wall-clock time. JUCE-free; any thread.
#include <ctime>

namespace velmora::bench
{
inline double threadCpuSeconds() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return double (t.tv_sec) + 1.0e-9 * double (t.tv_nsec);
}
} // namespace velmora::bench
