#pragma once
// Lets threads that have run out of work sleep until another thread has some
// for them. The waker (the audio thread) never blocks, locks or allocates: a
// wake is an atomic increment and, on Linux, one futex wake system call.
// Waiters read sequence() before their last check for work, then wait(); a
// wake in between makes the wait return at once, so none is lost.
#include <atomic>
#include <cstdint>

namespace quillmar::dsp
{
class WakeSignal
{
public:
    /** Any thread, before the last check for work. */
    std::uint32_t sequence() const noexcept { return word.load (std::memory_order_acquire); }

    /** Sleeps until a wake after `seen` was read, or at most `limitNanos`
        nanoseconds. May return early. */
    void wait (std::uint32_t seen, std::int64_t limitNanos) noexcept;

    /** Any thread, never blocks: wakes every waiter. */
    void wakeAll() noexcept;

private:
    std::atomic<std::uint32_t> word { 0 };
    static_assert (sizeof (std::atomic<std::uint32_t>) == sizeof (std::uint32_t), "the futex word is the atomic itself");
};
} // namespace quillmar::dsp
