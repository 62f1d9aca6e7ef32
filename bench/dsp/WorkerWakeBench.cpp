// How an idle analysis worker can learn that the audio thread pushed a block:
// a futex wake, an eventfd write and a semaphore post (each only when the
// worker announced that it sleeps), against a sleep whose period follows the
// host's block period. The "audio thread" here publishes a block every period
// and calls the wake; the worker notes how late it noticed and goes back to
// waiting. Reported: the wake call's cost on the audio thread, the worker's
// delay (median and 99th percentile) and the worker's processor time per second.
//
//   build/velmora_dsp_bench --benchmark_filter=WorkerWake
#include <benchmark/benchmark.h>

#include "bench/ThreadCpuClock.h"

#include <linux/futex.h>
#include <semaphore.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

using velmora::bench::threadCpuSeconds;

enum class Wake { futex, eventfd, semaphore, periodSleep };

/** One worker and its way of waiting. `published` is the block counter the
    audio thread advances; `sleeping` is set while the worker may block. */
struct Waiter
{
    explicit Waiter (Wake w) : wake (w)
    {
        if (wake == Wake::eventfd)
            fd = eventfd (0, EFD_CLOEXEC);
        if (wake == Wake::semaphore)
            sem_init (&semaphore, 0, 0);
    }

    ~Waiter()
    {
        if (fd >= 0)
            close (fd);
        if (wake == Wake::semaphore)
            sem_destroy (&semaphore);
    }

    /** Audio thread, after publishing a block. */
    void notify()
    {
        std::atomic_thread_fence (std::memory_order_seq_cst);
        if (wake == Wake::periodSleep || ! sleeping.load (std::memory_order_seq_cst))
            return;
        if (wake == Wake::futex)
        {
            word.fetch_add (1, std::memory_order_release);
            syscall (SYS_futex, reinterpret_cast<std::uint32_t*> (&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
        }
        else if (wake == Wake::eventfd)
        {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = write (fd, &one, sizeof (one));
        }
        else
        {
            sem_post (&semaphore);
        }
    }

    /** Worker: returns once `published` differs from `seen` (or on stop). */
    void waitFor (std::uint64_t seen, double periodSeconds)
    {
        while (published.load (std::memory_order_acquire) == seen && ! stop.load())
        {
            if (wake == Wake::periodSleep)
            {
                std::this_thread::sleep_for (std::chrono::duration<double> (periodSeconds / 4.0));
                continue;
            }

            const auto sequence = word.load (std::memory_order_acquire);
            sleeping.store (true, std::memory_order_seq_cst);
            std::atomic_thread_fence (std::memory_order_seq_cst);
            if (published.load (std::memory_order_seq_cst) == seen && ! stop.load())
            {
                if (wake == Wake::futex)
                {
                    const timespec limit { 0, 100000000 };
                    syscall (SYS_futex, reinterpret_cast<std::uint32_t*> (&word), FUTEX_WAIT_PRIVATE, sequence, &limit, nullptr, 0);
                }
                else if (wake == Wake::eventfd)
                {
                    std::uint64_t count = 0;
                    [[maybe_unused]] const auto got = read (fd, &count, sizeof (count));
                }
                else
                {
                    sem_wait (&semaphore);
                }
            }
            sleeping.store (false, std::memory_order_relaxed);
        }
    }

    const Wake wake;
    int fd = -1;
    sem_t semaphore {};
    std::atomic<std::uint32_t> word { 0 };
    std::atomic<bool> sleeping { false }, stop { false };
    std::atomic<std::uint64_t> published { 0 };
    std::atomic<std::int64_t> publishedAt { 0 };
};

void wakeAtPeriod (benchmark::State& state, Wake wake, double periodSeconds)
{
    Waiter waiter (wake);
    const int blocks = std::max (200, std::min (6000, int (2.0 / periodSeconds)));
    std::vector<double> delays;
    delays.reserve (std::size_t (blocks) + 1);
    double workerCpu = 0.0;

    std::thread worker ([&]
    {
        const double cpuStart = threadCpuSeconds();
        std::uint64_t seen = 0;
        while (! waiter.stop.load())
        {
            waiter.waitFor (seen, periodSeconds);
            const auto now = Clock::now().time_since_epoch().count();
            const auto current = waiter.published.load (std::memory_order_acquire);
            if (current != seen)
            {
                delays.push_back (double (now - waiter.publishedAt.load()) * 1.0e-3);   // microseconds
                seen = current;
            }
        }
        workerCpu = threadCpuSeconds() - cpuStart;
    });

    double notifySeconds = 0.0;
    const auto wallStart = Clock::now();
    for (auto _ : state)
    {
        auto next = Clock::now();
        for (int b = 0; b < blocks; ++b)
        {
            next += std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (periodSeconds));
            std::this_thread::sleep_until (next);
            waiter.publishedAt.store (Clock::now().time_since_epoch().count());
            waiter.published.fetch_add (1, std::memory_order_release);
            const auto t0 = Clock::now();
            waiter.notify();
            notifySeconds += std::chrono::duration<double> (Clock::now() - t0).count();
        }
    }
    const double wall = std::chrono::duration<double> (Clock::now() - wallStart).count();
    waiter.stop = true;
    waiter.published.fetch_add (1);
    waiter.notify();
    worker.join();

    std::sort (delays.begin(), delays.end());
    const auto at = [&] (double q) { return delays.empty() ? 0.0 : delays[std::size_t (q * double (delays.size() - 1))]; };
    state.counters["notify_ns"] = 1.0e9 * notifySeconds / blocks;
    state.counters["delay_us_median"] = at (0.5);
    state.counters["delay_us_p99"] = at (0.99);
    state.counters["worker_ms_per_s"] = 1000.0 * workerCpu / wall;
}

const int registered = []
{
    const std::pair<const char*, Wake> kinds[] { { "futex", Wake::futex }, { "eventfd", Wake::eventfd },
                                                 { "semaphore", Wake::semaphore }, { "period_sleep", Wake::periodSleep } };
    // 192 kHz in blocks of 32, 48 kHz in blocks of 64 and of 512.
    const std::pair<const char*, double> periods[] { { "167us", 32.0 / 192000.0 }, { "1333us", 64.0 / 48000.0 },
                                                     { "10667us", 512.0 / 48000.0 } };
    for (const auto& [kindName, kind] : kinds)
        for (const auto& [periodName, period] : periods)
            benchmark::RegisterBenchmark ((std::string ("WorkerWake/") + kindName + "/" + periodName).c_str(),
                                          [kind = kind, period = period] (benchmark::State& s) { wakeAtPeriod (s, kind, period); })
                ->Iterations (1)
                ->Unit (benchmark::kMillisecond);
    return 0;
}();
} // namespace
