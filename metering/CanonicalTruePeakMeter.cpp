/*
 * Two single-producer single-consumer result rings, one per channel, carry true-peak results from
 * the analyser's worker threads, through the sink, to the audio thread. prepare sizes the sample
 * and result rings from the sample rate and largest block. Each process call pushes the block,
 * restarts the analysis generation on an overflow, and otherwise drains results of the current
 * generation in left/right pairs. It then folds them into a 30-slot window of 100 ms maxima, the
 * per-channel ballistics, the clip flags and the published dB values. Results carry a generation
 * number, so anything left over from an abandoned generation is skipped rather than counted.
 */
#include "metering/CanonicalTruePeakMeter.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>

namespace velmora
{
namespace
{
// Sizing example at 48 kHz with maxBlock 512: 64 * 512 = 32768 beats ceil(0.25 * 48000) = 12000,
// so a sample ring holds 32768 samples and a result ring 32768 + 4 * 512 = 34816.
constexpr int kSampleRingBlocks = 64;    // analyser ring samples per sample of maxBlock, at least
constexpr double kSampleRingSeconds = 0.25;   // and at least this much audio: a worker may stall that long
constexpr int kDrainBlocks = 4;          // results drained per ring and block, per sample of maxBlock;
                                         // the result rings hold this much more than the sample rings
constexpr int kSlotAttempts = 64;
constexpr int kFreshnessAttempts = 8;

std::size_t timeSpan (double sampleRate, double seconds) noexcept
{
    // A rate that is non-finite or not positive gives 0, so the block-based term alone sizes the
    // ring.
    return std::isfinite (sampleRate) && sampleRate > 0.0 ? std::size_t (std::ceil (sampleRate * seconds)) : 0;
}

float linearToDb (float x) noexcept
{
    // Inputs are clamped to 1e-9 (-180 dB) before the logarithm and the result is floored at -144,
    // so 0 publishes as noValueDb.
    return std::max (20.0f * std::log10 (std::max (x, 1.0e-9f)), CanonicalTruePeakMeter::noValueDb);
}
} // namespace

//==============================================================================
void CanonicalTruePeakMeter::ResultRing::build (std::size_t size)
{
    // Allocates; only prepare calls it, after the workers have stopped, so no producer sees the
    // entries move.
    entries.assign (size, Result {});
    write.store (0, std::memory_order_relaxed);
    read.store (0, std::memory_order_relaxed);
}

bool CanonicalTruePeakMeter::ResultRing::push (const Result& result) noexcept
{
    const std::size_t size = entries.size();
    const std::uint64_t w = write.load (std::memory_order_relaxed);
    // Counters only grow, so w - read is the fill. Example: size 4, read 10, write 14 gives 15 -
    // 10 = 5 > 4, so the ring is full and nothing is stored.
    if (size == 0 || w + 1 - read.load (std::memory_order_acquire) > size)
        return false;

    entries[std::size_t (w % size)] = result;
    // The release store makes the entry visible before the consumer can see the larger write
    // count.
    write.store (w + 1, std::memory_order_release);
    return true;
}

std::size_t CanonicalTruePeakMeter::ResultRing::available() const noexcept
{
    // The acquire load pairs with push's release, so every entry below write can be peeked safely.
    return std::size_t (write.load (std::memory_order_acquire) - read.load (std::memory_order_relaxed));
}

const CanonicalTruePeakMeter::Result& CanonicalTruePeakMeter::ResultRing::peek (std::size_t offset) const noexcept
{
    // offset must be below available(); the index wraps with the same modulo push uses.
    return entries[std::size_t ((read.load (std::memory_order_relaxed) + offset) % entries.size())];
}

void CanonicalTruePeakMeter::ResultRing::advance (std::size_t count) noexcept
{
    // Released so the producer reuses a slot only after the consumer has finished reading it.
    read.store (read.load (std::memory_order_relaxed) + count, std::memory_order_release);
}

void CanonicalTruePeakMeter::ResultRing::discardAll() noexcept
{
    // Consumer side only: skips everything delivered so far by moving read up to write.
    read.store (write.load (std::memory_order_acquire), std::memory_order_release);
}

//==============================================================================
void CanonicalTruePeakMeter::Sink::connect (ResultRing* left, ResultRing* right,
                                            const quillmar::dsp::AsyncAnalysisRunner* runner) noexcept
{
    rings[0] = left;
    rings[1] = right;
    analyser = runner;
    overflow.store (false, std::memory_order_relaxed);
}

void CanonicalTruePeakMeter::Sink::onResult (const quillmar::dsp::TruePeakSnapshot& snapshot)
{
    if (snapshot.channel < 0 || snapshot.channel > 1 || rings[snapshot.channel] == nullptr)
        return;

    // The generation is cut to its low 32 bits; process compares it with the analyser's generation
    // cut the same way.
    const Result result { snapshot.value, snapshot.sampleIndex, std::uint32_t (snapshot.generation), snapshot.historyFull };
    if (rings[snapshot.channel]->push (result))
        return;

    // A result of an abandoned generation would be discarded anyway; only a full
    // ring of live results means that the audio thread is not keeping up.
    if (analyser == nullptr || snapshot.generation == analyser->getGeneration())
        overflow.store (true, std::memory_order_release);
}

//==============================================================================
std::size_t CanonicalTruePeakMeter::sampleRingCapacity (double sampleRate, int maxBlock) noexcept
{
    return std::max (std::size_t (kSampleRingBlocks) * std::size_t (std::max (1, maxBlock)),
                     timeSpan (sampleRate, kSampleRingSeconds));
}

CanonicalTruePeakMeter::~CanonicalTruePeakMeter()
{
    // The workers stop (after draining their rings) before the rings they write go.
    analyser.stop();
}

void CanonicalTruePeakMeter::prepare (double newSampleRate, int maxBlock)
{
    // A maxBlock of 0 or less is treated as 1.
    const int g = std::max (1, maxBlock);
    const std::size_t sampleRingSize = sampleRingCapacity (newSampleRate, g);
    const std::size_t resultRingSize = sampleRingSize + std::size_t (kDrainBlocks) * std::size_t (g);

    // Both result rings are always built together, so checking the left ring's size covers both.
    if (prepared && leftResults.size() == resultRingSize && analyser.getCapacity() == sampleRingSize)
    {
        // Same sizes: the analyser keeps its workers and starts a new generation;
        // results still arriving from the old one are dropped as stale.
        analyser.prepare (newSampleRate, 2, sampleRingSize, &sink);
        leftResults.discardAll();
        rightResults.discardAll();
        // An overflow raised in the old generation must not restart the new one.
        sink.overflow.store (false, std::memory_order_relaxed);
    }
    else
    {
        // Old workers stop, so the result rings can be rebuilt.
        analyser.stop();

        leftResults.build (resultRingSize);
        rightResults.build (resultRingSize);
        // The sink points at the rebuilt rings before any worker of the new run can deliver.
        sink.connect (&leftResults, &rightResults, &analyser);
        analyser.prepare (newSampleRate, 2, sampleRingSize, &sink);
    }

    sampleRate = newSampleRate;
    // Example: maxBlock 512 lets at most 2048 results per ring be dropped or taken per block.
    maxDrain = kDrainBlocks * g;
    // The 100 ms window in samples, for example 4800 at 48 kHz, or 1 for an unusable rate.
    windowLength = (std::isfinite (newSampleRate) && newSampleRate > 0.0)
                       ? int (std::max (1L, std::lround (0.1 * newSampleRate)))
                       : 1;
    clearWindow();
    samplesPushed = 0;
    measureFrom = 0;

    resetBallistics();
    prepared = true;
}

void CanonicalTruePeakMeter::clearWindow() noexcept
{
    std::fill (std::begin (history), std::end (history), noValueDb);
    historyIndex = 0;
    historyFill = 0;
    windowCount = 0;
    windowMax = noValueDb;
    max3sDb.store (noValueDb, std::memory_order_relaxed);
}

void CanonicalTruePeakMeter::restartMeasurement() noexcept
{
    clearWindow();
    // Results before sample samplesPushed + 95 are ignored, so the first counted sample's
    // 96-sample history lies wholly after the restart. Example: 1000 pushed gives 1095, and
    // samples 1000 to 1095 are 96.
    measureFrom = samplesPushed + (quillmar::dsp::CanonicalTruePeakObserver::historyLength - 1);
}

void CanonicalTruePeakMeter::resetBallistics() noexcept
{
    ballisticL = 0.0f;
    ballisticR = 0.0f;
}

void CanonicalTruePeakMeter::clearPublishedValues() noexcept
{
    truePeakLDb.store (noValueDb, std::memory_order_relaxed);
    truePeakRDb.store (noValueDb, std::memory_order_relaxed);
    truePeakClipL.store (false, std::memory_order_relaxed);
    truePeakClipR.store (false, std::memory_order_relaxed);
}

void CanonicalTruePeakMeter::restartAnalysis() noexcept
{
    analyser.startNewGeneration();

    // What the result rings hold belongs to the abandoned generation. Left in place,
    // a full ring would make the workers overflow again and restart every block.
    leftResults.discardAll();
    rightResults.discardAll();
    sink.overflow.store (false, std::memory_order_relaxed);

    clearWindow();
    // sampleIndex counts from the first sample of a generation, so both counters start over.
    samplesPushed = 0;
    measureFrom = 0;
    restarts.fetch_add (1, std::memory_order_relaxed);
}

void CanonicalTruePeakMeter::process (const float* left, const float* right, int numSamples) noexcept
{
    if (! prepared)
        return;

    if (left == nullptr)
        left = right;
    if (right == nullptr)
        right = left;
    // With both pointers null, n is 0: nothing is pushed, and with dt = 0 the ballistics hold.
    const int n = left == nullptr ? 0 : std::max (0, numSamples);

    // 1. Push.
    bool allPushed = true;
    const float* channels[2] = { left, right };
    for (int c = 0; c < 2; ++c)
    {
        if (! analyser.push (c, channels[c], n))
        {
            // A sample ring that refuses a block spoils the generation; samplesPushed is not
            // advanced, because the restart zeroes it anyway.
            analyser.invalidateGeneration();
            allPushed = false;
        }
    }
    if (allPushed && n > 0)
        samplesPushed += n;

    // 2. Restart after an overflow of either kind.
    bool restart = analyser.isGenerationInvalidated();
    if (! restart)
        restart = sink.overflow.exchange (false, std::memory_order_acq_rel);

    double maxL = 0.0, maxR = 0.0, maxAll = 0.0;
    bool hasL = false, hasR = false;
    std::int64_t count = 0;

    if (restart)
    {
        restartAnalysis();
    }
    else
    {
        // 4. Drain: drop results of older generations, then take pairs.
        const auto current = std::uint32_t (analyser.getGeneration());
        const auto drainLimit = std::size_t (maxDrain);

        for (ResultRing* ring : { &leftResults, &rightResults })
        {
            const std::size_t available = ring->available();
            std::size_t stale = 0;
            // Only leading stale entries are dropped, and at most drainLimit per block, which
            // bounds the audio thread's work.
            while (stale < drainLimit && stale < available && ring->peek (stale).generation != current)
                ++stale;
            ring->advance (stale);
        }

        const std::size_t pairs = std::min (leftResults.available(), rightResults.available());
        // When either ring still starts with a stale entry, no pair is taken this block.
        if (pairs > 0 && leftResults.peek (0).generation == current && rightResults.peek (0).generation == current)
        {
            const std::size_t taken = std::min (pairs, drainLimit);
            for (std::size_t i = 0; i < taken; ++i)
            {
                const Result& l = leftResults.peek (i);
                const Result& r = rightResults.peek (i);
                // Entries at the same offset are treated as one sample, and only the left index is
                // tested against measureFrom.
                if (l.sampleIndex < measureFrom)
                    continue;

                if (l.historyFull)
                {
                    maxL = std::max (maxL, l.value);
                    hasL = true;
                }
                if (r.historyFull)
                {
                    maxR = std::max (maxR, r.value);
                    hasR = true;
                }
                if (l.historyFull || r.historyFull)
                {
                    maxAll = std::max (maxAll, std::max (l.value, r.value));
                    // count tallies the pairs in which at least one channel had a full history; it
                    // drives the 100 ms windows.
                    ++count;
                }
            }
            // Skipped pairs are consumed too.
            leftResults.advance (taken);
            rightResults.advance (taken);
        }
    }

    // 5. Freshness: is each worker live in the current generation with a full history?
    bool freshL = false, freshR = false;
    for (int attempt = 0; attempt < kFreshnessAttempts; ++attempt)
    {
        const std::uint64_t generation = analyser.getGeneration();
        bool fullL = false, fullR = false;
        std::uint64_t genL = 0, genR = 0;
        // The generation is read before and after the snapshots; a change in between discards the
        // attempt. If all 8 attempts fail, both channels count as not fresh.
        if (! analyser.readSnapshot (0, kSlotAttempts, fullL, genL) || ! analyser.readSnapshot (1, kSlotAttempts, fullR, genR))
            continue;
        if (analyser.getGeneration() != generation)
            continue;

        // A generation already marked invalid is never fresh.
        const bool valid = generation != analyser.getInvalidatedGeneration();
        freshL = valid && fullL && genL == generation;
        freshR = valid && fullR && genR == generation;
        break;
    }

    // 6. The 3-second window of 100 ms maxima.
    if (count > 0 && windowLength > 0)
    {
        // Example: maxAll 0.5 gives about -6.02 dB; 0 gives noValueDb.
        const float d = maxAll > 0.0 ? std::max (float (20.0 * std::log10 (maxAll)), noValueDb) : noValueDb;
        windowMax = std::max (windowMax, d);
        windowCount += count;
        // One call may close several windows. Only the first gets the block's maximum; later ones
        // store noValueDb.
        while (windowCount >= windowLength)
        {
            history[historyIndex] = windowMax;
            historyIndex = (historyIndex + 1) % windowsIn3s;
            historyFill = std::min (historyFill + 1, windowsIn3s);
            windowMax = noValueDb;
            // max3sDb is the largest of the filled slots, up to 30 windows (3 s).
            max3sDb.store (*std::max_element (history, history + historyFill), std::memory_order_relaxed);
            windowCount -= windowLength;
        }
    }

    // 7. Ballistics: instant-ish rise (1 ms), 50 ms fall, never below the block's own peak.
    const float fs = sampleRate > 0.0 ? float (sampleRate) : 1.0f;
    const float dt = float (n) / fs;
    const float attack = std::exp (-dt / 0.001f);
    // Example: 512 samples at 48 kHz gives dt ≈ 10.7 ms, attack ≈ 2.3e-5 and release ≈ 0.81 per
    // block.
    const float release = std::exp (-dt / 0.05f);

    const auto step = [attack, release] (float& state, bool hasResults, double peak, bool fresh)
    {
        if (! hasResults && fresh)
            return;   // live, but nothing new yet: hold
        const float x = hasResults ? float (peak) : 0.0f;
        // A rise goes almost all the way to x; a fall decays by release but never below x. With no
        // results and no fresh worker, x is 0, so the bar decays.
        state = x >= state ? x + (state - x) * attack : std::max (x, state * release);
    };
    step (ballisticL, hasL, maxL, freshL);
    step (ballisticR, hasR, maxR, freshR);

    // 8. Clip flags; only the editor clears them.
    if (hasL && float (maxL) >= 1.0f)
        truePeakClipL.store (true, std::memory_order_relaxed);
    if (hasR && float (maxR) >= 1.0f)
        truePeakClipR.store (true, std::memory_order_relaxed);

    // 9. Publish.
    truePeakLDb.store (linearToDb (ballisticL), std::memory_order_relaxed);
    truePeakRDb.store (linearToDb (ballisticR), std::memory_order_relaxed);

    // Last, so that a block never collects results of its own samples.
    if (n > 0)
        analyser.blockPushed (n);
}
} // namespace velmora
