// The built VST3, hosted directly on the SDK interfaces: one thread processes
// blocks of random sizes while the plug-in is re-activated from another thread,
// as some hosts do on a latency change. JUCE's own hosting serialises the two,
// so only a raw host can show that the plug-in survives it.
//
// Checks: no crash (run under AddressSanitizer and ThreadSanitizer in CI), the
// output always finite and under the ceiling, and, for every re-activation that
// falls wholly between two blocks, the blocks that follow equal those of a new
// instance fed the same audio and block sizes from its first block.
//
// Also through the raw host: blocks longer than the host announced, and
// largest blocks announced that nothing can be prepared for, which JUCE's own
// hosting never sends.
#define INIT_CLASS_IID
#include "RawVst3Host.h"

#include "AllocationCounter.h"
#include "BundlePaths.h"
#include "LoudProgramme.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <type_traits>

using namespace velmora::test::vst3;

namespace
{
constexpr int kMaxBlock = 512;
constexpr int kReferenceLength = 48000;
constexpr std::uint32_t kSegmentSeed = 1234;
constexpr float kCeiling = 0.8913f;   // the default -1 dB

Module& module() { return sharedModule (velmora::test::vst3Bundle()); }
HostApplication& host() { return sharedHost(); }

/** Block sizes of a segment: the same sequence for the reference and every segment. */
struct BlockSizes
{
    std::mt19937 rng { kSegmentSeed };
    int next() { return 1 + (int) (rng() % kMaxBlock); }
};

struct Rendered
{
    std::vector<float> left, right;
};

/** What a new instance plays from its first block, with one parameter set beforehand. */
Rendered renderFresh (double rate, Vst::ParamID param, double normalised)
{
    ComponentHandler handler;
    Instance plugin (module(), host(), handler);
    plugin.controller->setParamNormalized (param, normalised);
    plugin.setup (rate, kMaxBlock);
    plugin.activate();

    Rendered out;
    BlockSizes sizes;
    std::vector<float> l (kMaxBlock), r (kMaxBlock);
    for (int done = 0; done < kReferenceLength;)
    {
        const int n = std::min (sizes.next(), kReferenceLength - done);
        for (int i = 0; i < n; ++i)
            std::tie (l[(size_t) i], r[(size_t) i]) = velmora::test::loudProgramme (done + i);
        plugin.process (l.data(), r.data(), n);
        out.left.insert (out.left.end(), l.begin(), l.begin() + n);
        out.right.insert (out.right.end(), r.begin(), r.begin() + n);
        done += n;
    }
    plugin.deactivate();
    return out;
}

/** Re-activations as the audio thread sees them: `started` counts those begun,
    `finished` those complete; keyOf[k] names the reference that applies after
    re-activation k (written before `finished` passes k). */
struct Reactivations
{
    std::atomic<int> started { 0 }, finished { 0 };
    std::vector<std::atomic<int>> keyOf = std::vector<std::atomic<int>> (100000);
    std::atomic<double> lastSeconds { 0.0 };   // how long the last one took

    template <typename Reactivate>
    void run (int key, Reactivate&& reactivate)
    {
        const int k = started.load() + 1;
        started = k;
        const auto begin = std::chrono::steady_clock::now();
        reactivate();
        lastSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - begin).count();
        keyOf[(size_t) k] = key;
        finished = k;
    }
};

/** What the audio thread found; the counters are read while it runs. */
struct StreamReport
{
    std::atomic<long> blocks { 0 }, samples { 0 };
    long blocksMeetingAReactivation = 0;   // a re-activation was under way during the block
    int cleanReactivations = 0;            // wholly between two blocks: compared from there on
    std::atomic<int> comparedPastLatency { 0 };   // of those, compared beyond the reported latency
    long samplesCompared = 0;
    int mismatches = 0;
    bool finite = true;
    float largest = 0.0f;
};

/** The audio thread: blocks of random sizes, sometimes a pause (so that some
    re-activations fall between blocks), output checks, and the comparison of
    every clean re-activation's blocks against the reference for its key.
    `parameterChange` may return a change to send with the next block; a block
    that carries one ends the comparison. */
void runAudio (Instance& plugin, Reactivations& reactivations, const std::vector<Rendered>& references,
               int latency, const std::atomic<bool>& stop, StreamReport& report,
               const std::function<ParameterChanges* ()>& parameterChange = {})
{
    std::mt19937 rng (77);
    BlockSizes segmentSizes;
    std::vector<float> l (kMaxBlock), r (kMaxBlock);

    int position = 0;             // input sample index (from 0 at a clean re-activation)
    const Rendered* reference = nullptr;
    bool pastLatencyCounted = false;
    int startedAfterPreviousBlock = reactivations.started.load();
    int startedBeforeChangeBlock = -1;   // set when the previous block carried a change

    while (! stop.load())
    {
        const int startedBefore = reactivations.started.load();
        const int finishedBefore = reactivations.finished.load();

        // Exactly one re-activation began after the previous block ended and is
        // complete now, so it lies wholly between the two blocks. So does one
        // that the previous block's change caused: its restart is requested from
        // inside that block and cannot prepare before the block has ended.
        const bool between = startedBefore == startedAfterPreviousBlock + 1
                          || (startedBeforeChangeBlock >= 0 && startedBefore == startedBeforeChangeBlock + 1);
        if (startedBefore == finishedBefore && between)
        {
            reference = &references[(size_t) reactivations.keyOf[(size_t) startedBefore].load()];
            position = 0;
            segmentSizes = BlockSizes();
            pastLatencyCounted = false;
            ++report.cleanReactivations;
        }
        else if (startedBefore != startedAfterPreviousBlock)
        {
            reference = nullptr;
        }

        auto* change = parameterChange ? parameterChange() : nullptr;
        if (change != nullptr)
            reference = nullptr;

        const int n = reference != nullptr ? segmentSizes.next() : 1 + (int) (rng() % kMaxBlock);
        for (int i = 0; i < n; ++i)
            std::tie (l[(size_t) i], r[(size_t) i]) = velmora::test::loudProgramme (position + i);

        plugin.process (l.data(), r.data(), n, change);

        const int startedAfter = reactivations.started.load();
        if (startedAfter > finishedBefore)
            ++report.blocksMeetingAReactivation;

        for (int i = 0; i < n; ++i)
        {
            for (float y : { l[(size_t) i], r[(size_t) i] })
            {
                report.finite = report.finite && std::isfinite (y);
                report.largest = std::max (report.largest, std::abs (y));
            }
        }

        // The block is clean when no further re-activation began before it ended.
        if (reference != nullptr && startedAfter == startedBefore && position + n <= kReferenceLength)
        {
            for (int i = 0; i < n; ++i)
            {
                if (l[(size_t) i] != reference->left[(size_t) (position + i)]
                    || r[(size_t) i] != reference->right[(size_t) (position + i)])
                {
                    if (report.mismatches++ == 0)
                        ADD_FAILURE() << "after a re-activation, sample " << position + i << " differs from a new instance's";
                    break;
                }
            }
            report.samplesCompared += n;
            if (position + n > latency && ! pastLatencyCounted)
            {
                pastLatencyCounted = true;
                ++report.comparedPastLatency;
            }
        }
        else
        {
            reference = nullptr;
        }

        position += n;
        startedAfterPreviousBlock = startedAfter;
        startedBeforeChangeBlock = change != nullptr ? startedBefore : -1;
        ++report.blocks;
        report.samples += n;

        // Pauses a little longer than a re-activation takes, so some fall between
        // blocks. After half of the changes the next block waits for the restart
        // the change causes (the other half race it).
        if (change != nullptr && rng() % 2 == 0)
        {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (2);
            while (reactivations.finished.load() == finishedBefore && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
        else if (rng() % 3 == 0)
        {
            const double longest = std::max (0.0015, 3.0 * reactivations.lastSeconds.load());
            std::this_thread::sleep_for (std::chrono::duration<double> (longest * (double) (rng() % 1000) / 1000.0));
        }
    }
}

/** Waits until the audio thread has processed `count` samples more (at most 10 s). */
void waitForSamples (const StreamReport& report, long count)
{
    const long target = report.samples.load() + count;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (report.samples.load() < target && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for (std::chrono::microseconds (200));
}

/** Enough compared re-activations, or the limits of a slow (sanitised) run. */
bool enough (const StreamReport& report, int reactivations, int minimum, std::chrono::steady_clock::time_point start)
{
    if (reactivations >= 3000 || std::chrono::steady_clock::now() - start > std::chrono::seconds (150))
        return true;
    return reactivations >= minimum && report.comparedPastLatency.load() >= 20;
}

void expectSound (const StreamReport& report)
{
    std::printf ("blocks %ld, meeting a re-activation %ld, clean re-activations %d (%d compared past the latency), "
                 "samples compared %ld\n", report.blocks.load(), report.blocksMeetingAReactivation,
                 report.cleanReactivations, report.comparedPastLatency.load(), report.samplesCompared);
    EXPECT_TRUE (report.finite);
    EXPECT_LE (report.largest, kCeiling);
    EXPECT_EQ (report.mismatches, 0);
    EXPECT_GT (report.blocksMeetingAReactivation, 20) << "the re-activations must race the blocks";
    EXPECT_GE (report.comparedPastLatency.load(), 20);
}
} // namespace

// A host thread re-activates the plug-in hundreds of times, now and then at
// another sample rate (which rebuilds what the rate sizes), while the audio
// thread keeps calling process(). Most re-activations follow each other
// closely; every fourth waits until the audio has run past the latency.
TEST (RawVst3Host, ReactivationFromAnotherThreadWhileProcessing)
{
    ComponentHandler handler;
    Instance plugin (module(), host(), handler);
    const auto lookahead = plugin.parameterId (u"Lookahead");
    const std::vector<Rendered> references { renderFresh (48000.0, lookahead, 0.5), renderFresh (44100.0, lookahead, 0.5) };

    plugin.setup (48000.0, kMaxBlock);
    plugin.activate();
    const int latency = plugin.latency();

    Reactivations reactivations;
    std::atomic<bool> stop { false };
    StreamReport report;
    std::thread audio ([&] { runAudio (plugin, reactivations, references, latency, stop, report); });

    std::mt19937 rng (5);
    const auto start = std::chrono::steady_clock::now();
    int count = 0;
    while (! enough (report, count, 400, start))
    {
        if (count % 4 == 3)
            waitForSamples (report, latency + 2 * kMaxBlock);
        else
            std::this_thread::sleep_for (std::chrono::microseconds (rng() % 2500));

        const int key = rng() % 8 == 0 ? 1 : 0;
        const bool newRate = key != reactivations.keyOf[(size_t) count].load();
        reactivations.run (key, [&]
        {
            plugin.component->setActive (false);
            if (newRate)
                plugin.setup (key == 0 ? 48000.0 : 44100.0, kMaxBlock);   // allowed while inactive
            plugin.component->setActive (true);
        });
        ++count;
    }
    stop = true;
    audio.join();
    plugin.deactivate();

    EXPECT_GE (count, 400);
    expectSound (report);
}

// The audio thread changes the lookahead; the latency changes, the plug-in asks
// its host for a restart, and the host re-activates it from the framework's
// message thread while the audio thread goes on processing.
TEST (RawVst3Host, ReactivationFromTheLatencyChangeRestart)
{
    Reactivations reactivations;
    std::atomic<Instance*> target { nullptr };
    std::atomic<int> lookaheadKey { 0 };
    std::atomic<bool> inRestart { false };
    std::vector<int> latencies;
    ComponentHandler handler ([&] (int32 flags)
    {
        // Re-entered when the re-activation itself reports a latency: the
        // activation in progress already uses the latest value.
        auto* plugin = target.load();
        if (plugin == nullptr || (flags & Vst::kLatencyChanged) == 0 || inRestart.exchange (true))
            return;
        reactivations.run (lookaheadKey.load(), [&]
        {
            plugin->component->setActive (false);
            plugin->component->setActive (true);
            latencies.push_back (plugin->latency());
        });
        inRestart = false;
    });

    Instance plugin (module(), host(), handler);
    const auto lookahead = plugin.parameterId (u"Lookahead");
    const double choices[] { 0.5, 0.75 };   // 2 ms and 5 ms
    const std::vector<Rendered> references { renderFresh (48000.0, lookahead, choices[0]),
                                             renderFresh (48000.0, lookahead, choices[1]) };

    plugin.setup (48000.0, kMaxBlock);
    plugin.activate();
    const int latency = plugin.latency();
    handler.quiesce();   // the first activation's own latency report
    target = &plugin;

    // A change of lookahead with a block soon after the last change's restart
    // is done: about half of the time only after the latency has passed.
    std::vector<ParameterChanges> changes { { lookahead, choices[0] }, { lookahead, choices[1] } };
    int changesSent = 0;
    long sendAfter = 0;
    std::mt19937 rng (6);
    StreamReport report;
    const auto parameterChange = [&]() -> ParameterChanges*
    {
        if (reactivations.finished.load() < changesSent)
            return nullptr;
        if (sendAfter < 0)
            sendAfter = report.samples.load() + (long) (rng() % (unsigned) (2 * (latency + 2 * kMaxBlock)));
        if (report.samples.load() < sendAfter)
            return nullptr;
        sendAfter = -1;
        const int key = ++changesSent % 2;
        lookaheadKey = key;
        return &changes[(size_t) key];
    };

    std::atomic<bool> stop { false };
    std::thread audio ([&] { runAudio (plugin, reactivations, references, latency, stop, report, parameterChange); });

    const auto start = std::chrono::steady_clock::now();
    while (! enough (report, reactivations.finished.load(), 150, start))
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    stop = true;
    audio.join();
    handler.quiesce();
    target = nullptr;
    plugin.deactivate();

    std::printf ("%d latency changes, %d re-activations\n", changesSent, reactivations.finished.load());
    EXPECT_GE (reactivations.finished.load(), 150) << "every latency change asks for a restart";
    expectSound (report);
    for (int l : latencies)
        EXPECT_TRUE (l == 298 || l == 298 - 96 + 240) << "latency " << l;
}

//==============================================================================
// Blocks longer than the host announced in setupProcessing. The VST3 rules
// forbid them, but offline renders and bounce paths send them; the plug-in
// must play them exactly as the same audio sent in blocks it was promised.
namespace
{
/** A parameter point within a host block. */
struct Automation
{
    Vst::ParamID id;
    int offset;
    double value;
};

struct HostBlock
{
    int length;
    std::vector<Automation> automation;
};

/** The points of [from, to), at offsets relative to `from`; a queue per parameter. */
ParameterChanges changesWithin (const std::vector<Automation>& automation, int from, int to)
{
    ParameterChanges changes;
    for (const auto& a : automation)
    {
        if (a.offset < from || a.offset >= to)
            continue;
        auto queue = std::find_if (changes.queues.begin(), changes.queues.end(), [&] (auto& q) { return q.id == a.id; });
        if (queue == changes.queues.end())
            queue = changes.queues.insert (changes.queues.end(), ParameterChanges::Queue (a.id, std::vector<ParameterChanges::Point> {}));
        queue->points.push_back ({ a.offset - from, a.value });
    }
    return changes;
}

/** What a new instance prepared for `announced` samples plays for the loud
    programme sent in these blocks, each whole, or, with `legal`, each in
    pieces of at most `announced` samples carrying the points that fall in them.
    `allocations` counts what the process calls allocated. */
Rendered renderBlocks (int announced, const std::vector<HostBlock>& blocks, bool legal, std::size_t* allocations = nullptr)
{
    ComponentHandler handler;
    Instance plugin (module(), host(), handler);
    plugin.setup (48000.0, announced);
    plugin.activate();

    Rendered out;
    int position = 0;
    for (const auto& block : blocks)
    {
        const int step = legal ? announced : std::max (1, block.length);
        for (int start = 0; start == 0 || start < block.length; start += step)
        {
            const int n = std::min (step, block.length - start);
            std::vector<float> l ((size_t) n), r ((size_t) n);
            for (int i = 0; i < n; ++i)
                std::tie (l[(size_t) i], r[(size_t) i]) = velmora::test::loudProgramme (position + i);
            auto changes = changesWithin (block.automation, start, start + n);
            velmora::test::ScopedAllocationCount count;
            EXPECT_EQ (plugin.process (l.data(), r.data(), n, changes.queues.empty() ? nullptr : &changes), kResultOk);
            if (allocations != nullptr)
                *allocations += count.count();
            out.left.insert (out.left.end(), l.begin(), l.end());
            out.right.insert (out.right.end(), r.begin(), r.end());
            position += n;
        }
    }
    plugin.deactivate();
    return out;
}

void expectSameSamples (const Rendered& over, const Rendered& legal, const std::string& what)
{
    ASSERT_EQ (over.left.size(), legal.left.size()) << what;
    for (size_t i = 0; i < over.left.size(); ++i)
    {
        if (over.left[i] != legal.left[i] || over.right[i] != legal.right[i])
        {
            ADD_FAILURE() << what << ": sample " << i << " differs from the same audio in legal blocks ("
                          << over.left[i] << " against " << legal.left[i] << ")";
            return;
        }
    }
}
} // namespace

// Each pair crashed or wrote past the framework's buffers (the host-level
// stage runs this against the plug-in built with AddressSanitizer). An empty
// block and a legal one in between pass straight through. Serving them in
// pieces allocates nothing of its own: no more than the same legal blocks
// (the framework's wrapper itself allocates once per block, copying a bus's
// channel map).
TEST (RawVst3Host, BlocksLongerThanAnnouncedPlayAsLegalBlocks)
{
    const struct
    {
        int announced, sent;
    } pairs[] { { 1, 4096 }, { 64, 4096 }, { 64, 2048 }, { 128, 4096 }, { 512, 1024 }, { 512, 8192 }, { 32, 8192 } };

    for (const auto& [announced, sent] : pairs)
    {
        const auto what = std::to_string (announced) + " announced, " + std::to_string (sent) + " sent";
        const std::vector<HostBlock> blocks { { sent, {} }, { 0, {} }, { sent - 1, {} }, { announced, {} }, { sent, {} } };
        std::size_t allocations = 0, legalAllocations = 0;
        expectSameSamples (renderBlocks (announced, blocks, false, &allocations),
                           renderBlocks (announced, blocks, true, &legalAllocations), what);
        EXPECT_EQ (allocations, legalAllocations) << what;
    }
}

// Points inside an over-long block take effect in the piece that holds them,
// as in the legal block that would have carried them (two in one piece: the
// later one). Sent whole, they all acted at the block's start.
TEST (RawVst3Host, ParameterChangesInsideALongBlockLandAtTheirSamples)
{
    ComponentHandler handler;
    Instance probe (module(), host(), handler);
    const auto gain = probe.parameterId (u"Input Gain");
    const auto ceiling = probe.parameterId (u"Ceiling");

    const std::vector<HostBlock> blocks {
        { 4096, { { gain, 100, 0.65 }, { gain, 1000, 0.4 }, { gain, 1010, 0.8 }, { ceiling, 0, 0.9 },
                  { ceiling, 2047, 0.7 }, { ceiling, 4095, 0.95 } } },
        { 3000, { { gain, 1, 0.3 }, { ceiling, 2999, 0.6 } } },
        { 4096, {} },
    };
    expectSameSamples (renderBlocks (64, blocks, false), renderBlocks (64, blocks, true), "automation in 4096-sample blocks");
}

//==============================================================================
// Largest blocks announced in setupProcessing that nothing can be prepared
// for: none, negative, or more than any buffer should be sized for. A host
// may announce them and go on to activate and process regardless.
namespace
{
/** The most this process has held in memory so far. */
std::size_t peakResidentBytes()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (std::size_t) usage.ru_maxrss * 1024;
}

/** Processes the host's buffers in place, in the precision of Sample. */
template <typename Sample>
tresult processInPlace (Instance& plugin, std::vector<Sample>& left, std::vector<Sample>& right)
{
    Sample* channels[] { left.data(), right.data() };
    Vst::AudioBusBuffers bus {};
    bus.numChannels = 2;
    if constexpr (std::is_same_v<Sample, double>)
        bus.channelBuffers64 = channels;
    else
        bus.channelBuffers32 = channels;

    Vst::ProcessData data {};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = std::is_same_v<Sample, double> ? Vst::kSample64 : Vst::kSample32;
    data.numSamples = (int32) left.size();
    data.numInputs = data.numOutputs = 1;
    data.inputs = data.outputs = &bus;
    return plugin.processor->process (data);
}

struct Played
{
    bool finite = true, allAccepted = true, allRefused = true;
    double largest = 0.0;
};

/** The loud programme in blocks of these sizes, in place, in the precision of Sample. */
template <typename Sample>
Played playLoudProgramme (Instance& plugin, const std::vector<int>& blockSizes)
{
    Played played;
    int position = 0;
    for (const int n : blockSizes)
    {
        std::vector<Sample> l ((size_t) n), r ((size_t) n);
        for (int i = 0; i < n; ++i)
            std::tie (l[(size_t) i], r[(size_t) i]) = velmora::test::loudProgramme (position + i);

        const auto result = processInPlace (plugin, l, r);
        played.allAccepted = played.allAccepted && result == kResultOk;
        played.allRefused = played.allRefused && result != kResultOk;

        for (int i = 0; i < n; ++i)
        {
            for (const double y : { (double) l[(size_t) i], (double) r[(size_t) i] })
            {
                played.finite = played.finite && std::isfinite (y);
                played.largest = std::max (played.largest, std::abs (y));
            }
        }
        position += n;
    }
    return played;
}

int latencyAfterSetup (double sampleRate)
{
    ComponentHandler handler;
    Instance plugin (module(), host(), handler);
    plugin.setup (sampleRate, kMaxBlock);
    plugin.activate();
    const int latency = plugin.latency();
    plugin.deactivate();
    return latency;
}
} // namespace

// A host set up at 44.1 kHz announces another largest block at 48 kHz, then
// activates and plays the loud programme (peaks far over full scale) in
// place, in blocks of 512 and of 20000 samples. Below one sample the setup is
// refused and the one in force stays (its latency shows which rate is in
// force); anything larger is taken, and prepared at no more than 8192
// samples, longer blocks then being served in pieces. Either way the output
// is limited under the ceiling. A setup in 64-bit samples, which the plug-in
// does not process, is refused, and so is every 64-bit block then sent:
// those come back silent, never the host's input.
// Before, 0 and -1 were taken and every block was then refused with the input
// left in place; the other negative sizes, INT_MAX and 2^24 threw
// std::bad_alloc out of the plug-in; 2^20 held over 4 GB; 64-bit blocks were
// processed as if they held 32-bit samples.
TEST (RawVst3Host, ImpossibleLargestBlocksAreRefusedOrBounded)
{
    const struct
    {
        int32 sampleSize, announced;
        tresult answer;
        bool silent;
    } rows[] {
        { Vst::kSample32, 0, kResultFalse, false },
        { Vst::kSample32, -1, kResultFalse, false },
        { Vst::kSample32, -5, kResultFalse, false },
        { Vst::kSample32, std::numeric_limits<int32>::min(), kResultFalse, false },
        { Vst::kSample32, std::numeric_limits<int32>::max(), kResultTrue, false },
        { Vst::kSample32, 1 << 24, kResultTrue, false },
        { Vst::kSample32, 1 << 20, kResultTrue, false },
        { Vst::kSample32, 8192, kResultTrue, false },
        { Vst::kSample32, 8193, kResultTrue, false },
        { Vst::kSample64, 512, kResultFalse, true },
    };
    constexpr double kHostRate = 44100.0, kAnnouncedRate = 48000.0;
    const int latencyInForce = latencyAfterSetup (kHostRate), latencyAnnounced = latencyAfterSetup (kAnnouncedRate);
    ASSERT_NE (latencyInForce, latencyAnnounced);

    // What the setups may cost this process: an instance prepared for 8192
    // samples holds about 32 MB; one prepared for 2^20 held over 4 GB.
    constexpr std::size_t kMemoryAllowed = std::size_t (1) << 30;
    const auto peakBefore = peakResidentBytes();

    const std::vector<int> blockSizes { 512, 512, 512, 20000, 512, 512, 20000, 512, 512, 512 };

    for (const auto& row : rows)
    {
        const auto what = std::string (row.sampleSize == Vst::kSample64 ? "64-bit, " : "")
                        + std::to_string (row.announced) + " announced";
        ComponentHandler handler;
        Instance plugin (module(), host(), handler);
        plugin.setup (kHostRate, kMaxBlock);

        Vst::ProcessSetup setup { Vst::kRealtime, row.sampleSize, row.announced, kAnnouncedRate };
        EXPECT_EQ (plugin.processor->setupProcessing (setup), row.answer) << what;
        EXPECT_EQ (setup.maxSamplesPerBlock, row.announced) << what << ": the host's setup is its own";

        EXPECT_EQ (plugin.component->setActive (true), kResultOk) << what;
        plugin.processor->setProcessing (true);
        EXPECT_EQ (plugin.latency(), row.answer == kResultTrue ? latencyAnnounced : latencyInForce) << what;

        const auto played = row.sampleSize == Vst::kSample64 ? playLoudProgramme<double> (plugin, blockSizes)
                                                             : playLoudProgramme<float> (plugin, blockSizes);
        plugin.deactivate();

        EXPECT_TRUE (played.finite) << what;
        if (row.silent)
        {
            EXPECT_TRUE (played.allRefused) << what;
            EXPECT_EQ (played.largest, 0.0) << what << ": a refused block must leave silence";
        }
        else
        {
            EXPECT_TRUE (played.allAccepted) << what;
            EXPECT_LE (played.largest, (double) kCeiling) << what;
            EXPECT_GT (played.largest, 0.5) << what << ": the programme must come through, limited";
        }
        EXPECT_LT (peakResidentBytes() - peakBefore, kMemoryAllowed) << what;
    }
    std::printf ("peak memory grew by %.1f MB\n", (double) (peakResidentBytes() - peakBefore) / 1.0e6);
}
