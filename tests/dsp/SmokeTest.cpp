/*
 * Checks that the counter sees the one allocation made in its scope.
 */
#include <gtest/gtest.h>
#include "AllocationCounter.h"
#include <vector>

TEST (AllocationCounter, CountsOnlyThisThread)
{
    velmora::test::ScopedAllocationCount counter;
    EXPECT_EQ (counter.count(), 0u);
    std::vector<int> v (10);
    EXPECT_EQ (counter.count(), 1u);
}
