/*
 * Checks that the allocation counter sees only its own thread's allocations, and where
 * approximatelyEqualTarget draws the line between equal and different smoother targets.
 */
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "engine/dsp/DspMath.h"

#include <cfloat>
#include <cmath>
#include <atomic>
#include <thread>
#include <vector>

TEST (AllocationCounter, CountsOnlyTheCallingThread)
{
    std::atomic<bool> go { false };
    std::size_t inWorker = 0;
    std::thread other ([&]
    {
        // The worker spins until the main thread's counter exists, so its allocation happens while
        // that counter is live and could be miscounted.
        while (! go.load())
            std::this_thread::yield();
        velmora::test::ScopedAllocationCount c;
        std::vector<int> v (10);
        // A ten-int vector makes one heap allocation, hence the expected count of 1.
        inWorker = c.count();
    });

    std::size_t here = 0;
    {
        velmora::test::ScopedAllocationCount counter;
        go = true;
        // Joining before reading the count ensures the worker's allocation has already happened
        // inside this counter's scope.
        other.join();
        here = counter.count();
    }
    EXPECT_EQ (inWorker, 1u);
    EXPECT_EQ (here, 0u);
}

TEST (SmootherTarget, ApproximatelyEqualTargetsAreIgnored)
{
    using velmora::dsp::approximatelyEqualTarget;
    struct Case { float a, b; bool same; };
    const Case cases[] {
        { 1.0f, 1.0f, true },
        { 1.0f, std::nextafter (1.0f, 2.0f), true },           // one ulp: within FLT_EPSILON x 1
        { 1.0f, 1.0f + 2.0f * FLT_EPSILON, false },
        { 0.0f, FLT_MIN, true },                                 // the absolute floor
        { 0.0f, 2.0f * FLT_MIN, false },
        { 1000.0f, std::nextafter (1000.0f, 2000.0f), true },   // relative to the larger magnitude
        { 1000.0f, 1000.01f, false },
        { 0.5f, 0.6f, false },
        { INFINITY, INFINITY, true },
        { INFINITY, 1.0f, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (approximatelyEqualTarget (c.a, c.b), c.same) << c.a << " vs " << c.b;
}
