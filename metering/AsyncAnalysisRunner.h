#pragma once
// Runs the true-peak analysis of each channel on a worker thread of its own.
// The audio thread copies finished blocks into per-channel sample rings; each
// worker analyses its ring and hands one result per sample to a ResultSink.
// A generation number lets the audio thread abandon everything in flight
// without waiting for the workers.
#include "metering/CanonicalTruePeak.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace quillmar::dsp
{
class AsyncAnalysisRunner
{
public:
    /** Single-producer (audio thread) single-consumer (the channel's worker) ring
        of samples. Positions are counters that only grow; position p addresses
        buffer[p mod size]. */
    class Ring
    {
    public:
        void build (std::size_t size);
        std::size_t size() const noexcept { return buffer.size(); }

        /** Producer: copies n samples and publishes them, or writes nothing and
            returns false when they would not fit. */
        bool push (const float* samples, std::size_t n) noexcept;

        std::uint64_t getWritePosition() const noexcept { return write.load (std::memory_order_acquire); }
        std::uint64_t getReadPosition() const noexcept { return read.load (std::memory_order_acquire); }
        std::uint64_t getSkipTo() const noexcept { return skipTo.load (std::memory_order_acquire); }

    private:
        friend class AsyncAnalysisRunner;

        std::vector<float> buffer;
        alignas (64) std::atomic<std::uint64_t> write { 0 };  // producer
        std::atomic<std::uint64_t> skipTo { 0 };               // producer: first position of the generation
        alignas (64) std::atomic<std::uint64_t> read { 0 };   // consumer
        std::atomic<std::uint64_t> analysed { 0 };             // consumer: results delivered (or skipped) up to here
    };

    /** The freshness of a channel's latest result, written by its worker after
        every result and read by the audio thread. Generation and historyFull are
        packed into one atomic word, so a reader always sees a consistent pair
        without retrying (generations never reach 2^63). */
    class SnapshotSlot
    {
    public:
        void write (bool historyFull, std::uint64_t generation) noexcept
        {
            word.store ((generation << 1) | (historyFull ? 1u : 0u), std::memory_order_release);
        }

        /** Always succeeds; the attempt count is kept for callers that bound retries. */
        bool read (int maxAttempts, bool& historyFull, std::uint64_t& generation) const noexcept
        {
            if (maxAttempts <= 0)
                return false;
            const std::uint64_t w = word.load (std::memory_order_acquire);
            historyFull = (w & 1u) != 0;
            generation = w >> 1;
            return true;
        }

    private:
        alignas (64) std::atomic<std::uint64_t> word { 0 };
    };

    static constexpr std::size_t chunkLength = 512;   // samples a worker takes per pass

    AsyncAnalysisRunner() = default;
    ~AsyncAnalysisRunner();

    AsyncAnalysisRunner (const AsyncAnalysisRunner&) = delete;
    AsyncAnalysisRunner& operator= (const AsyncAnalysisRunner&) = delete;

    /** Message thread, processing stopped: stops and joins the running workers
        (each drains its ring first), rebuilds the rings (capacity samples each) and
        the slots, resets the generation to 1 and starts one worker per channel.
        The sink may be null; it must outlive the workers.
        When every worker runs and the channel count, capacity and sink are the
        same, the workers and rings are kept instead and a new generation starts
        (samples pushed before are skipped): no allocation, no thread started. */
    void prepare (double sampleRate, int numChannels, std::size_t capacity, ResultSink* sink);

    /** Message thread: stops and joins the workers after they drained their rings. */
    void stop();

    //==============================================================================
    // Audio thread.

    /** Copies n samples into the channel's ring; false (nothing written) on overflow. */
    bool push (int channel, const float* samples, int n) noexcept;

    std::uint64_t getGeneration() const noexcept { return generation.load (std::memory_order_acquire); }
    std::uint64_t getInvalidatedGeneration() const noexcept { return invalidatedGeneration; }

    /** Marks the current generation bad (a ring overflowed). */
    void invalidateGeneration() noexcept { invalidatedGeneration = getGeneration(); }
    bool isGenerationInvalidated() const noexcept { return invalidatedGeneration == getGeneration(); }

    /** Starts a new generation: every ring's unread samples are to be skipped, and
        the workers restart their analysis with the samples pushed from now on. */
    void startNewGeneration() noexcept;

    /** Reads a channel's snapshot slot; false when the slot could not be read. */
    bool readSnapshot (int channel, int maxAttempts, bool& historyFull, std::uint64_t& generation) const noexcept;

    //==============================================================================
    int getNumChannels() const noexcept { return numChannels; }
    std::size_t getCapacity() const noexcept { return capacity; }
    double getSampleRate() const noexcept { return sampleRate; }
    bool isRunning() const noexcept { return ! threads.empty(); }

    /** Ring position up to which the channel's results have been delivered. */
    std::uint64_t getAnalysedPosition (int channel) const noexcept;
    std::uint64_t getWritePosition (int channel) const noexcept;

    /** True when every sample pushed so far has been analysed and delivered (or skipped). */
    bool hasCaughtUp() const noexcept;

    /** Test hooks: a stalled worker takes nothing from its ring (until the stall is
        lifted or a stop asks it to drain); jitter makes the workers pause between
        the reads of positions and generation, widening every race window. */
    void setStalledForTest (int channel, bool shouldStall) noexcept;
    /** True once the channel's worker has noticed the stall and takes nothing more. */
    bool isStalledForTest (int channel) const noexcept;
    void setJitterForTest (bool shouldJitter) noexcept { jitter.store (shouldJitter, std::memory_order_relaxed); }

private:
    void workerLoop (int channel);
    void pauseForTest() const;

    double sampleRate = 0.0;
    int numChannels = 0;
    std::size_t capacity = 0;
    ResultSink* sink = nullptr;

    std::unique_ptr<Ring[]> rings;
    std::unique_ptr<SnapshotSlot[]> slots;
    std::unique_ptr<std::atomic<bool>[]> stalled;
    std::unique_ptr<std::atomic<bool>[]> stallHeld;
    std::vector<std::thread> threads;

    alignas (64) std::atomic<std::uint64_t> generation { 1 };
    std::uint64_t invalidatedGeneration = 0;   // audio thread only
    std::atomic<bool> stopFlag { false };
    std::atomic<bool> jitter { false };
};
} // namespace quillmar::dsp
