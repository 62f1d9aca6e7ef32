/*
 * Runs one worker thread per channel that drains a single-producer sample ring filled by the audio
 * thread, passes each chunk through its own CanonicalTruePeakObserver and hands every per-sample
 * result to the sink while updating the channel's snapshot slot. prepare builds the rings, slots
 * and stall flags before starting the workers, and stop joins them after they drain. Ring
 * positions only grow: the producer publishes write, and the worker publishes read and analysed.
 * startNewGeneration records each ring's write position in skipTo and then bumps generation; a
 * worker that sees the bump resets its observer and skips everything below skipTo.
 */
#include "metering/AsyncAnalysisRunner.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace quillmar::dsp
{
//==============================================================================
void AsyncAnalysisRunner::Ring::build (std::size_t size)
{
    // Clamping to at least one slot keeps the `% size` in push and workerLoop from dividing by
    // zero.
    buffer.assign (std::max<std::size_t> (size, 1), 0.0f);
    write.store (0, std::memory_order_relaxed);
    skipTo.store (0, std::memory_order_relaxed);
    read.store (0, std::memory_order_relaxed);
    analysed.store (0, std::memory_order_relaxed);
}

bool AsyncAnalysisRunner::Ring::push (const float* samples, std::size_t n) noexcept
{
    if (n == 0)
        return true;
    if (samples == nullptr || buffer.empty())
        return false;

    const std::uint64_t w = write.load (std::memory_order_relaxed);
    // Acquire pairs with the worker's release of read, so its copy out of those slots is finished
    // before they are overwritten.
    const std::uint64_t r = read.load (std::memory_order_acquire);
    const std::size_t size = buffer.size();
    // Occupancy check on the unwrapped counters: with size 8, w 10, r 4 and n 3, 13 - 4 = 9 > 8,
    // so the whole block is refused and nothing is partly written.
    if ((w + n) - r > size)
        return false;

    const std::size_t start = std::size_t (w % size);
    // Splits the copy at the buffer end: with size 8, w 14 and n 5, start is 6 and first is 2, so
    // two samples go to slots 6..7 and three to 0..2; a copy that doesn't wrap makes the second
    // memcpy zero bytes.
    const std::size_t first = std::min (n, size - start);
    std::memcpy (buffer.data() + start, samples, first * sizeof (float));
    std::memcpy (buffer.data(), samples + first, (n - first) * sizeof (float));
    // The release store publishes the copied samples; the worker acquire-loads write before it
    // reads the buffer.
    write.store (w + n, std::memory_order_release);
    return true;
}

//==============================================================================
AsyncAnalysisRunner::~AsyncAnalysisRunner()
{
    stop();
}

void AsyncAnalysisRunner::stop()
{
    // Workers only exit when this is set and their ring is empty, and a stall is ignored while
    // stopping, so every pushed sample is analysed before join returns.
    stopFlag.store (true, std::memory_order_release);
    for (auto& t : threads)
        if (t.joinable())
            t.join();
    threads.clear();
}

void AsyncAnalysisRunner::prepare (double newSampleRate, int newNumChannels, std::size_t newCapacity, ResultSink* newSink)
{
    const int channels = std::max (1, newNumChannels);
    const std::size_t newRingSize = std::max<std::size_t> (1, newCapacity);

    // Same rings, same sink, every worker running: they are kept, and a new
    // generation drops whatever is in flight. Nothing is allocated or freed and
    // no thread is started, so a host's re-activation costs no allocation.
    if (threads.size() == std::size_t (channels) && channels == numChannels && newRingSize == capacity && newSink == sink)
    {
        // The threads.size() test is false after a failed thread start, so such a runner is always
        // fully rebuilt.
        sampleRate = newSampleRate;
        for (int c = 0; c < numChannels; ++c)
            stalled[c].store (false, std::memory_order_relaxed);
        invalidatedGeneration = 0;
        startNewGeneration();
        return;
    }

    // Workers hold references into rings and slots, so they must be joined before those arrays are
    // replaced below.
    stop();

    sampleRate = newSampleRate;
    numChannels = channels;
    capacity = newRingSize;
    sink = newSink;

    rings = std::make_unique<Ring[]> (std::size_t (numChannels));
    for (int c = 0; c < numChannels; ++c)
        rings[c].build (capacity);
    slots = std::make_unique<SnapshotSlot[]> (std::size_t (numChannels));
    stalled = std::make_unique<std::atomic<bool>[]> (std::size_t (numChannels));
    stallHeld = std::make_unique<std::atomic<bool>[]> (std::size_t (numChannels));
    for (int c = 0; c < numChannels; ++c)
    {
        stalled[c].store (false, std::memory_order_relaxed);
        stallHeld[c].store (false, std::memory_order_relaxed);
    }

    generation.store (1, std::memory_order_relaxed);
    invalidatedGeneration = 0;
    // Cleared before any thread starts; a still-set flag from the last stop would make each new
    // worker exit at its first empty poll.
    stopFlag.store (false, std::memory_order_relaxed);

    threads.reserve (std::size_t (numChannels));
    for (int c = 0; c < numChannels; ++c)
    {
        try
        {
            // If this throws, threads ends up shorter than numChannels, which keeps the next
            // prepare off the reuse path.
            threads.emplace_back (&AsyncAnalysisRunner::workerLoop, this, c);
        }
        catch (...)
        {
            // Without its worker the channel's ring fills up, every block then
            // restarts the analysis and the meter shows no value; nothing breaks.
        }
    }
}

//==============================================================================
bool AsyncAnalysisRunner::push (int channel, const float* samples, int n) noexcept
{
    if (rings == nullptr || channel < 0 || channel >= numChannels)
        return false;
    // A negative count becomes zero, which Ring::push accepts as success.
    return rings[channel].push (samples, std::size_t (std::max (0, n)));
}

void AsyncAnalysisRunner::startNewGeneration() noexcept
{
    if (rings == nullptr)
        return;
    for (int c = 0; c < numChannels; ++c)
        rings[c].skipTo.store (rings[c].write.load (std::memory_order_relaxed), std::memory_order_release);
    generation.fetch_add (1, std::memory_order_acq_rel);
}

bool AsyncAnalysisRunner::readSnapshot (int channel, int maxAttempts, bool& full, std::uint64_t& gen) const noexcept
{
    if (slots == nullptr || channel < 0 || channel >= numChannels)
        return false;
    return slots[channel].read (maxAttempts, full, gen);
}

std::uint64_t AsyncAnalysisRunner::getAnalysedPosition (int channel) const noexcept
{
    if (rings == nullptr || channel < 0 || channel >= numChannels)
        return 0;
    return rings[channel].analysed.load (std::memory_order_acquire);
}

std::uint64_t AsyncAnalysisRunner::getWritePosition (int channel) const noexcept
{
    if (rings == nullptr || channel < 0 || channel >= numChannels)
        return 0;
    return rings[channel].getWritePosition();
}

bool AsyncAnalysisRunner::hasCaughtUp() const noexcept
{
    // With no channels prepared this returns true.
    for (int c = 0; c < numChannels; ++c)
        if (getAnalysedPosition (c) != getWritePosition (c))
            return false;
    return true;
}

void AsyncAnalysisRunner::setStalledForTest (int channel, bool shouldStall) noexcept
{
    if (stalled != nullptr && channel >= 0 && channel < numChannels)
        stalled[channel].store (shouldStall, std::memory_order_release);
}

bool AsyncAnalysisRunner::isStalledForTest (int channel) const noexcept
{
    return stallHeld != nullptr && channel >= 0 && channel < numChannels
        && stallHeld[channel].load (std::memory_order_acquire);
}

void AsyncAnalysisRunner::pauseForTest() const
{
    if (jitter.load (std::memory_order_relaxed))
        std::this_thread::sleep_for (std::chrono::microseconds (50));
}

//==============================================================================
void AsyncAnalysisRunner::workerLoop (int channel)
{
    // These references stay valid because prepare and the destructor join this thread before the
    // arrays are freed.
    Ring& ring = rings[channel];
    SnapshotSlot& slot = slots[channel];

    auto observer = std::make_unique<CanonicalTruePeakObserver>();
    std::vector<float> chunk (chunkLength);
    std::vector<double> values (chunkLength);

    std::uint64_t lastGeneration = generation.load (std::memory_order_acquire);
    std::uint64_t generationStart = ring.skipTo.load (std::memory_order_acquire);
    std::uint64_t readPosition = ring.read.load (std::memory_order_relaxed);
    int idlePasses = 0;

    for (;;)
    {
        const bool stopping = stopFlag.load (std::memory_order_acquire);

        if (! stopping && stalled[channel].load (std::memory_order_acquire))
        {
            // Set only once the worker is inside the stall branch, so isStalledForTest turns true
            // only after it has stopped taking samples.
            stallHeld[channel].store (true, std::memory_order_release);
            std::this_thread::sleep_for (std::chrono::microseconds (100));
            continue;
        }
        if (stallHeld[channel].load (std::memory_order_relaxed))
            stallHeld[channel].store (false, std::memory_order_relaxed);

        // The write position is read before the generation. When the generation is
        // still the known one, no restart was published before those samples, so every
        // sample below `written` belongs to this generation or an older one; samples of
        // a newer generation are never analysed under this one's label and index.
        const std::uint64_t written = ring.write.load (std::memory_order_acquire);
        pauseForTest();
        const std::uint64_t current = generation.load (std::memory_order_acquire);

        if (current != lastGeneration)
        {
            pauseForTest();
            observer->reset();
            lastGeneration = current;
            // At least this generation's start; a later restart's start if one raced
            // in, in which case nothing is analysed until that generation is seen.
            generationStart = ring.skipTo.load (std::memory_order_acquire);
            // Restarting the pass re-reads written after the new generation is known, so no sample
            // read under the old label is analysed under the new one.
            continue;
        }

        if (readPosition < generationStart)
        {
            // Samples pushed before the restart are dropped unread.
            readPosition = std::min (written, generationStart);
            ring.read.store (readPosition, std::memory_order_release);
            ring.analysed.store (readPosition, std::memory_order_release);
        }

        // A pass takes at most chunkLength samples, so a stop or a new generation is noticed
        // between chunks.
        const std::size_t n = std::size_t (std::min<std::uint64_t> (written - readPosition, chunkLength));

        if (n == 0)
        {
            if (stopping)
                break;   // the ring is drained

            // Backoff: the first 32 idle passes yield, the next 10000 sleep 100 microseconds each
            // (at least one second in all), and later ones sleep 5 milliseconds.
            if (idlePasses <= 31)
                std::this_thread::yield();
            else if (idlePasses <= 10031)
                std::this_thread::sleep_for (std::chrono::microseconds (100));
            else
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            ++idlePasses;
            continue;
        }

        const std::size_t size = ring.buffer.size();
        const std::size_t start = std::size_t (readPosition % size);
        const std::size_t first = std::min (n, size - start);
        std::memcpy (chunk.data(), ring.buffer.data() + start, first * sizeof (float));
        std::memcpy (chunk.data() + first, ring.buffer.data(), (n - first) * sizeof (float));
        // Read advances as soon as the samples are copied out, so the producer can reuse that
        // space while the chunk is analysed from the local copy.
        ring.read.store (readPosition + n, std::memory_order_release);
        idlePasses = 0;

        observer->process (chunk.data(), int (n), values.data());

        // The index counts from the generation's first position in this ring, so both
        // channels number the same pushed sample alike.
        TruePeakSnapshot snapshot;
        snapshot.generation = lastGeneration;
        snapshot.channel = channel;
        // Example: generationStart 1000 and readPosition 1512 give indices 512 upward for this
        // chunk.
        const auto firstIndex = std::int64_t (readPosition - generationStart);

        for (std::size_t j = 0; j < n; ++j)
        {
            snapshot.value = values[j];
            snapshot.sampleIndex = firstIndex + std::int64_t (j);
            // The observer was reset at the generation start, so its history holds real samples
            // only once historyLength samples of this generation have passed.
            snapshot.historyFull = snapshot.sampleIndex >= CanonicalTruePeakObserver::historyLength - 1;

            if (sink != nullptr)
                sink->onResult (snapshot);
            slot.write (snapshot.historyFull, lastGeneration);
        }

        readPosition += n;
        // Published only after every result of the chunk has reached the sink and slot, so
        // hasCaughtUp implies delivery.
        ring.analysed.store (readPosition, std::memory_order_release);
    }
}
} // namespace quillmar::dsp
