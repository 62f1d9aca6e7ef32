#pragma once
// Counts heap allocations made by the calling thread, so a test can show that
// an audio-thread call allocates nothing. The counting operators live in
// AllocationCounter.cpp, which every test executable links exactly once.
#include <cstddef>

namespace velmora::test
{
std::size_t allocationsOnThisThread() noexcept;

class ScopedAllocationCount
{
public:
    ScopedAllocationCount() noexcept : start (allocationsOnThisThread()) {}
    std::size_t count() const noexcept { return allocationsOnThisThread() - start; }

private:
    std::size_t start;
};
} // namespace velmora::test
