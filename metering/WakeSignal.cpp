#include "metering/WakeSignal.h"

#include <climits>

#if defined(__linux__)
 #include <linux/futex.h>
 #include <sys/syscall.h>
 #include <time.h>
 #include <unistd.h>
#else
 #include <chrono>
 #include <thread>
#endif

namespace quillmar::dsp
{
#if defined(__linux__)
namespace
{
long futex (std::atomic<std::uint32_t>& word, int op, std::uint32_t value, const timespec* limit) noexcept
{
    return syscall (SYS_futex, reinterpret_cast<std::uint32_t*> (&word), op, value, limit, nullptr, 0);
}
} // namespace

void WakeSignal::wait (std::uint32_t seen, std::int64_t limitNanos) noexcept
{
    if (limitNanos <= 0)
        return;
    const timespec limit { time_t (limitNanos / 1000000000), long (limitNanos % 1000000000) };
    futex (word, FUTEX_WAIT_PRIVATE, seen, &limit);   // returns at once when the word has moved on
}

void WakeSignal::wakeAll() noexcept
{
    word.fetch_add (1, std::memory_order_release);
    futex (word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}
#else
// Elsewhere a short nap stands in (a platform wait such as a dispatch semaphore
// would take the futex's place there).
void WakeSignal::wait (std::uint32_t seen, std::int64_t limitNanos) noexcept
{
    if (word.load (std::memory_order_acquire) == seen && limitNanos > 0)
        std::this_thread::sleep_for (std::chrono::nanoseconds (limitNanos < 1000000 ? limitNanos : 1000000));
}

void WakeSignal::wakeAll() noexcept
{
    word.fetch_add (1, std::memory_order_release);
}
#endif
} // namespace quillmar::dsp
