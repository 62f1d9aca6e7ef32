/*
 * Tests LoudnessTracker's 400 ms block list, short-term list, integrated, range and PSR read-outs
 * against rendered stereo programmes made of sine or noise segments. Programme renders the
 * segments sample-accurately. feed and feedInBlocks push that audio through addBlock in chosen
 * block sizes, and feed can also pass it to libebur128 as an oracle. Parameterised reference cases
 * run at 44.1, 48 and 96 kHz and check integrated loudness plus one further property per case.
 * Other tests pin the entry timing (a sub-block is a tenth of the sample rate), block-size
 * independence, channel handling, non-finite input, allocation-free feeding, and read-outs that
 * race reset and prepare from other threads.
 */
#include <gtest/gtest.h>
#include "AllocationCounter.h"
#include "metering/LoudnessTracker.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#if VELMORA_HAVE_EBUR128
 #include <ebur128.h>
#endif

using quillmar::dsp::LoudnessTracker;

namespace
{
// Any level at or below this gives a gain of exactly zero instead of a converted dB value, so
// silent segments render true zeros.
constexpr double silent = -1000.0; // level of a silent segment
constexpr double pi = 3.14159265358979323846;

// One span of a programme, with its length and level; segments play one after another to form a
// test signal.
struct Segment
{
    double seconds;
    double levelDb; // peak level of the sine (or scale of the noise), dBFS
};

/** A stereo programme of 1 kHz sine (or independent white noise per channel)
    segments, rendered a chunk at a time, in order. Segment edges fall on whole samples
    of the cumulative duration. */
class Programme
{
public:
    Programme (std::vector<Segment> segs, double sampleRate, bool whiteNoise = false)
        : segments (std::move (segs)), fs (sampleRate), noise (whiteNoise)
    {
        // Edges come from the rounded running total, not from each segment's own length, so
        // rounding never accumulates; e.g. at 48 kHz, segments of 2.5 and 1.5 s give edges 0,
        // 120000 and 192000.
        double t = 0.0;
        edges.push_back (0);
        for (const auto& s : segments)
        {
            t += s.seconds;
            edges.push_back ((std::int64_t) std::llround (t * fs));
            // Amplitude from dB: -20 dBFS gives a gain of 0.1.
            gains.push_back (s.levelDb <= silent ? 0.0 : std::pow (10.0, s.levelDb / 20.0));
        }

        // One exact period of the 1 kHz sine at this rate.
        const auto rate = (std::int64_t) std::llround (fs);
        // The table holds the fewest samples after which the 1 kHz sine repeats: at 48 kHz the gcd
        // is 1000 and the period is 48 samples (one cycle); at 44.1 kHz the gcd is 100 and the
        // period is 441 samples (ten cycles).
        const auto period = rate / std::gcd (rate, (std::int64_t) 1000);
        for (std::int64_t n = 0; n < period; ++n)
            sineTable.push_back (std::sin (2.0 * pi * 1000.0 * (double) n / fs));
    }

    // Total frames, which is the last edge.
    std::int64_t frames() const { return edges.back(); }
    // First frame of a segment; end() is one past its last frame.
    std::int64_t start (size_t segment) const { return edges[segment]; }
    std::int64_t end (size_t segment) const { return edges[segment + 1]; }

    /** Renders the next n frames. */
    void render (float* left, float* right, int n)
    {
        // position keeps counting across calls, so successive render calls continue the programme
        // seamlessly.
        for (int i = 0; i < n; ++i, ++position)
        {
            // A while loop rather than an if also steps past zero-length segments whose edges
            // coincide after rounding.
            while (segmentIndex + 1 < segments.size() && position >= edges[segmentIndex + 1])
                ++segmentIndex;

            const double gain = gains[segmentIndex];
            if (noise)
            {
                // Left and right take successive noise values, so the channels are independent,
                // yet the sequence depends only on how many frames were rendered before.
                left[i] = (float) (gain * nextNoise());
                right[i] = (float) (gain * nextNoise());
            }
            else
            {
                const double s = gain * sineTable[phase];
                // Both channels carry the identical sine.
                left[i] = right[i] = (float) s;
            }
            // The phase advances every frame in either mode and wraps at the exact period, so the
            // sine stays continuous across segment edges and render calls.
            if (++phase == sineTable.size())
                phase = 0;
        }
    }

    // Public so tests can read each segment's level alongside start() and end().
    const std::vector<Segment> segments;

private:
    // Xorshift step on 64-bit state; the state always starts from the same seed, so every
    // Programme renders the same noise.
    double nextNoise()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return (double) (state >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }

    // Sample rate, used for the segment edges and the sine table.
    double fs;
    bool noise;
    // Start frame of each segment, with the total appended, so it holds one more entry than
    // segments.
    std::vector<std::int64_t> edges;
    // Linear gain per segment, zero for silent ones.
    std::vector<double> gains;
    std::vector<double> sineTable;
    std::int64_t position = 0;
    size_t phase = 0; // position modulo the sine period
    size_t segmentIndex = 0;
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
};

/** Feeds a whole programme in large blocks (and, when given, to the oracle). */
void feed (Programme& programme, LoudnessTracker& tracker, void* oracle = nullptr)
{
    // The last chunk is shorter: e.g. 20 s at 44.1 kHz is 882000 frames, 53 full chunks and a
    // final one of 13648.
    constexpr int chunk = 16384;
    std::vector<float> left (chunk), right (chunk), interleaved (2 * chunk);
    for (std::int64_t done = 0; done < programme.frames();)
    {
        const int n = (int) std::min<std::int64_t> (chunk, programme.frames() - done);
        programme.render (left.data(), right.data(), n);
        tracker.addBlock (left.data(), right.data(), 2, n);
#if VELMORA_HAVE_EBUR128
        // The oracle takes frames interleaved left, right, so the planar buffers are merged first;
        // both meters see exactly the same samples.
        if (oracle != nullptr)
        {
            for (int i = 0; i < n; ++i)
            {
                interleaved[(size_t) (2 * i)] = left[(size_t) i];
                interleaved[(size_t) (2 * i + 1)] = right[(size_t) i];
            }
            ebur128_add_frames_float (static_cast<ebur128_state*> (oracle), interleaved.data(), (size_t) n);
        }
#else
        (void) oracle;
        (void) interleaved;
#endif
        done += n;
    }
}

// Concatenates the pattern the given number of times; Loudness9's 1.34 s and 1.66 s pair repeated
// five times lasts 15 s.
std::vector<Segment> repeat (std::vector<Segment> pattern, int times)
{
    std::vector<Segment> out;
    for (int i = 0; i < times; ++i)
        out.insert (out.end(), pattern.begin(), pattern.end());
    return out;
}

/** Bursts of one length at the given levels, each followed by silence. */
std::vector<Segment> bursts (double seconds, double gap, std::vector<double> levels)
{
    // Each level adds a burst and a silent gap, so burst k starts at k times (seconds + gap); with
    // 3 s bursts and 1 s gaps they start at 0, 4, 8 s, always on whole sub-blocks.
    std::vector<Segment> out;
    for (double level : levels)
    {
        out.push_back ({ seconds, level });
        out.push_back ({ gap, silent });
    }
    return out;
}

// Evenly stepped levels; levelsFrom (-38, 20, 1) gives -38 up to -19.
std::vector<double> levelsFrom (double first, int count, double step)
{
    std::vector<double> out;
    for (int i = 0; i < count; ++i)
        out.push_back (first + step * i);
    return out;
}

/** How far the deliberately scaled high-pass numerator lowers the reading
    against the textbook K-weighting, in dB. */
double highPassOffsetDb (double fs)
{
    // K and Q are fixed parameters; the offset 20 log10 (1 + K/Q + K²) depends on fs only through
    // K, so it differs between 44.1, 48 and 96 kHz.
    const double K = std::tan (119.8061151453059 / fs);
    const double Q = 0.5003270373238773;
    return 20.0 * std::log10 (1.0 + K / Q + K * K);
}

// Converts a stored mean-square power with the tracker's own formula, so list entries and
// read-outs compare on the same scale.
double lufsOf (float power) { return LoudnessTracker::loudnessOfPower ((double) power); }

//==============================================================================
// Reference programmes: the EBU loudness and loudness-range test signals as
// publicly described (1 kHz stereo sine segments), and a noise programme.

enum class Expect
{
    // No check beyond integrated loudness and the oracle.
    nothingMore,
    shortTermSteady, // every short-term value (and the read-out)
    shortTermBursts, // the 3 s window that covers each burst reads its level
    momentarySteady, // every 400 ms block from 1 s on
    momentaryBursts, // the 400 ms block that covers each burst reads its level
    range            // loudness range
};

// NaN marks an integrated value that is not compared; the test detects it with std::isnan, since
// NaN never equals itself.
constexpr double unchecked = std::numeric_limits<double>::quiet_NaN();

struct ReferenceCase
{
    const char* name;
    std::vector<Segment> segments;
    double integrated; // expected integrated loudness, or unchecked
    Expect expect;
    double value;       // expected value of the further check
    bool longProgramme; // run at 48 kHz only, to keep the suite quick
    // Renders independent white noise per channel instead of the sine.
    bool noise = false;
};

// Built once on first use and shared, so each ReferenceRun's index and each test name refer to the
// same stored case.
const std::vector<ReferenceCase>& referenceCases()
{
    static const std::vector<ReferenceCase> cases {
        { "Loudness1", { { 20.0, -23.0 } }, -23.0, Expect::shortTermSteady, -23.0, false },
        { "Loudness2", { { 20.0, -33.0 } }, -33.0, Expect::shortTermSteady, -33.0, false },
        { "Loudness3", { { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 } }, -23.0, Expect::nothingMore, 0.0, true },
        { "Loudness4", { { 10.0, -72.0 }, { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 }, { 10.0, -72.0 } }, -23.0, Expect::nothingMore, 0.0, true },
        { "Loudness5", { { 20.0, -26.0 }, { 20.1, -20.0 }, { 20.0, -26.0 } }, -23.0, Expect::nothingMore, 0.0, true },
        { "Loudness9", repeat ({ { 1.34, -20.0 }, { 1.66, -30.0 } }, 5), unchecked, Expect::shortTermSteady, -23.0, false },
        { "Loudness10", bursts (3.0, 1.0, std::vector<double> (10, -23.0)), unchecked, Expect::shortTermBursts, -23.0, true },
        { "Loudness11", bursts (3.0, 1.0, levelsFrom (-38.0, 20, 1.0)), unchecked, Expect::shortTermBursts, -19.0, true },
        { "Loudness12", repeat ({ { 0.18, -20.0 }, { 0.22, -30.0 } }, 25), unchecked, Expect::momentarySteady, -23.0, false },
        { "Loudness13", bursts (0.4, 0.6, std::vector<double> (20, -23.0)), unchecked, Expect::momentaryBursts, -23.0, false },
        { "Loudness14", bursts (0.4, 0.6, levelsFrom (-38.0, 20, 1.0)), unchecked, Expect::momentaryBursts, -19.0, false },
        { "Range1", { { 20.0, -20.0 }, { 20.0, -30.0 } }, unchecked, Expect::range, 10.0, false },
        { "Range2", { { 20.0, -20.0 }, { 20.0, -15.0 } }, unchecked, Expect::range, 5.0, false },
        { "Range3", { { 20.0, -40.0 }, { 20.0, -20.0 } }, unchecked, Expect::range, 20.0, false },
        { "Range4", { { 20.0, -50.0 }, { 20.0, -35.0 }, { 20.0, -20.0 }, { 20.0, -35.0 }, { 20.0, -50.0 } }, unchecked, Expect::range, 15.0, true },
        { "Noise", { { 8.0, -12.0 }, { 4.0, -30.0 }, { 3.0, silent }, { 8.0, -18.0 }, { 3.0, -75.0 }, { 4.0, -9.0 } }, unchecked, Expect::nothingMore, 0.0, false, true },
    };
    return cases;
}

// One parameterised instance: a case index and a sample rate.
struct ReferenceRun
{
    size_t index;
    double rate;
};

// A case runs at all three rates unless it is long, in which case it runs at 48 kHz only; six long
// cases among sixteen give 10 × 3 + 6 = 36 runs.
std::vector<ReferenceRun> referenceRuns()
{
    std::vector<ReferenceRun> runs;
    for (size_t i = 0; i < referenceCases().size(); ++i)
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            if (! referenceCases()[i].longProgramme || rate == 48000.0)
                runs.push_back ({ i, rate });
    return runs;
}

class ReferenceSignals : public ::testing::TestWithParam<ReferenceRun>
{
};

TEST_P (ReferenceSignals, MatchOracleAndExpectedValues)
{
    const auto& c = referenceCases()[GetParam().index];
    const double fs = GetParam().rate;

    LoudnessTracker tracker;
    // prepare must come first: an unprepared tracker ignores all audio.
    tracker.prepare (fs);
    Programme programme (c.segments, fs, c.noise);

#if VELMORA_HAVE_EBUR128
    // libebur128 in integrated mode acts as the oracle; feed gives it the same samples as the
    // tracker.
    ebur128_state* oracle = ebur128_init (2, (unsigned long) fs, EBUR128_MODE_I);
    ASSERT_NE (oracle, nullptr);
    feed (programme, tracker, oracle);
    double oracleLufs = 0.0;
    ASSERT_EQ (ebur128_loudness_global (oracle, &oracleLufs), EBUR128_SUCCESS);
    ebur128_destroy (&oracle);
    // The only intended difference from the textbook filter is a plain gain.
    EXPECT_NEAR (tracker.integratedLufs(), oracleLufs - highPassOffsetDb (fs), 0.01);
#else
    feed (programme, tracker);
#endif

    const float integrated = tracker.integratedLufs();
    // noValue stands for no reading; every reference programme is long enough to produce one.
    ASSERT_GT (integrated, LoudnessTracker::noValue);

    // Entry k of either list starts at sub-block k, so the sub-block length maps segment start
    // frames to list indices below.
    const int sub = tracker.subBlockSamples();
    const int shortTerms = tracker.shortTermPowerCount();
    const int blocks = tracker.blockPowerCount();
    ASSERT_GT (shortTerms, 0);

    if (! std::isnan (c.integrated))
        EXPECT_NEAR (integrated, c.integrated, 0.1);

    switch (c.expect)
    {
        case Expect::shortTermSteady:
            for (int k = 0; k < shortTerms; ++k)
                ASSERT_NEAR (lufsOf (tracker.shortTermPower (k)), c.value, 0.1) << "short-term value " << k;
            EXPECT_NEAR (tracker.shortTermLufs(), c.value, 0.1);
            // The short-term read-out is the newest list entry converted to LUFS.
            EXPECT_FLOAT_EQ (tracker.shortTermLufs(), (float) lufsOf (tracker.shortTermPower (shortTerms - 1)));
            break;

        case Expect::momentarySteady:
            // Block 6 covers sub-blocks 6 to 9 and ends at 1.0 s; with Loudness12's 0.4 s period,
            // each 400 ms block holds one whole period.
            for (int k = 6; k < blocks; ++k)
                ASSERT_NEAR (lufsOf (tracker.blockPower (k)), c.value, 0.1) << "block " << k;
            break;

        case Expect::shortTermBursts:
        case Expect::momentaryBursts:
        {
            const bool shortTerm = c.expect == Expect::shortTermBursts;
            const int count = shortTerm ? shortTerms : blocks;
            // Entry k in LUFS from whichever list the case checks.
            auto valueAt = [&] (int k) { return lufsOf (shortTerm ? tracker.shortTermPower (k) : tracker.blockPower (k)); };

            // Entry k covers the sub-blocks k .. k + window - 1.
            for (size_t s = 0; s < c.segments.size(); ++s)
            {
                // Silent gaps have no level to compare.
                if (c.segments[s].levelDb <= silent)
                    continue;
                // Only a burst that starts on a sub-block boundary is covered exactly by one
                // entry; with bursts spaced 4 s or 1 s apart this holds at all three rates.
                ASSERT_EQ (programme.start (s) % sub, 0);
                // e.g. at 48 kHz the burst at 8 s starts at frame 384000, sub-block 80, so
                // short-term entry 80 spans 8.0 to 11.0 s, exactly the 3 s burst.
                const int k = (int) (programme.start (s) / sub);
                ASSERT_LT (k, count);
                EXPECT_NEAR (valueAt (k), c.segments[s].levelDb, 0.1) << "burst " << s;
            }

            // The largest entry must match the loudest burst; windows that straddle a burst and
            // silence read lower.
            double loudest = -200.0;
            for (int k = 0; k < count; ++k)
                loudest = std::max (loudest, valueAt (k));
            EXPECT_NEAR (loudest, c.value, 0.1);
            break;
        }

        case Expect::range:
            // Range1, for example, expects the 10 LU between its -20 and -30 halves.
            EXPECT_NEAR (tracker.loudnessRangeLu(), c.value, 0.05);
            break;

        case Expect::nothingMore:
            break;
    }
}

// Names each instance by case and integer rate, e.g. Loudness1_44100.
INSTANTIATE_TEST_SUITE_P (Ebu, ReferenceSignals, ::testing::ValuesIn (referenceRuns()),
                          [] (const ::testing::TestParamInfo<ReferenceRun>& info)
                          {
                              return std::string (referenceCases()[info.param.index].name) + "_"
                                   + std::to_string ((int) info.param.rate);
                          });

//==============================================================================
std::vector<std::uint32_t> bitsOf (const LoudnessTracker& t, bool shortTerm)
{
    const int n = shortTerm ? t.shortTermPowerCount() : t.blockPowerCount();
    std::vector<std::uint32_t> out ((size_t) n);
    for (int k = 0; k < n; ++k)
    {
        const float v = shortTerm ? t.shortTermPower (k) : t.blockPower (k);
        // Copies each float's bits so comparisons are exact: equal entries must match bit for bit,
        // and -0 and +0 would count as different.
        std::memcpy (&out[(size_t) k], &v, sizeof v);
    }
    return out;
}

// A whole programme rendered into planar buffers.
struct Rendered
{
    std::vector<float> left, right;
};

// Renders in a single call and defaults to noise, unlike Programme.
Rendered render (std::vector<Segment> segments, double fs, bool noise = true)
{
    Programme p (std::move (segments), fs, noise);
    Rendered r { std::vector<float> ((size_t) p.frames()), std::vector<float> ((size_t) p.frames()) };
    p.render (r.left.data(), r.right.data(), (int) p.frames());
    return r;
}

// Cycles through the block sizes and clips the final block to what remains; numChannels is passed
// through, so mono feeding reuses the stereo buffers.
void feedInBlocks (LoudnessTracker& t, const Rendered& r, const std::vector<int>& sizes, int numChannels = 2)
{
    const size_t total = r.left.size();
    size_t pos = 0;
    for (size_t i = 0; pos < total; ++i)
    {
        // e.g. sizes {3, 5000} give blocks 3, 5000, 3, 5000, ... until the last block takes the
        // remainder.
        const int n = (int) std::min<size_t> ((size_t) sizes[i % sizes.size()], total - pos);
        t.addBlock (r.left.data() + pos, r.right.data() + pos, numChannels, n);
        pos += (size_t) n;
    }
}

TEST (LoudnessTracker, ListsAreBitIdenticalWhateverTheBlockSizes)
{
    const double fs = 48000.0;
    // 7.0 s at 48 kHz is 336000 frames, 70 sub-blocks of 4800.
    const auto audio = render ({ { 2.5, -14.0 }, { 1.5, -40.0 }, { 0.7, silent }, { 2.3, -20.0 } }, fs);

    LoudnessTracker reference;
    reference.prepare (fs);
    reference.addBlock (audio.left.data(), audio.right.data(), 2, (int) audio.left.size());
    const auto blocks = bitsOf (reference, false);
    const auto shortTerms = bitsOf (reference, true);
    // 67 = 70 − 3 blocks of four sub-blocks, and 41 = 70 − 29 windows of thirty.
    ASSERT_EQ (blocks.size(), 67u);
    ASSERT_EQ (shortTerms.size(), 41u);

    // Single frames, powers of two, one frame either side of a sub-block, a prime, and a mixed
    // cycle, so block edges fall everywhere relative to sub-block edges.
    const std::vector<std::vector<int>> patterns {
        { 1 }, { 64 }, { 512 }, { 4096 }, { 4799 }, { 4801 }, { 997 },
        { 3, 5000, 17, 4800, 1, 9601, 250, 2 },
    };
    for (const auto& sizes : patterns)
    {
        LoudnessTracker t;
        t.prepare (fs);
        feedInBlocks (t, audio, sizes);
        EXPECT_EQ (bitsOf (t, false), blocks) << "first block size " << sizes[0];
        EXPECT_EQ (bitsOf (t, true), shortTerms) << "first block size " << sizes[0];
        // The derived read-outs must also be exactly equal, not merely close.
        EXPECT_EQ (t.integratedLufs(), reference.integratedLufs());
        EXPECT_EQ (t.loudnessRangeLu(), reference.loudnessRangeLu());
    }
}

TEST (LoudnessTracker, FirstEntriesAppearAt400msAnd3s)
{
    // Each rate with its expected sub-block length, a tenth of the rate.
    const struct
    {
        double fs;
        int subBlock;
    } rates[] = { { 22050.0, 2205 }, { 44100.0, 4410 }, { 48000.0, 4800 }, { 96000.0, 9600 } };

    for (const auto& r : rates)
    {
        SCOPED_TRACE (r.fs);
        LoudnessTracker t;
        t.prepare (r.fs);
        ASSERT_EQ (t.subBlockSamples(), r.subBlock);

        const auto audio = render ({ { 3.1, -20.0 } }, r.fs, false);
        // Feeds from where the last call stopped up to an absolute frame, so each check lands on
        // an exact frame count.
        auto feedTo = [&, pos = (size_t) 0] (size_t frame) mutable
        {
            t.addBlock (audio.left.data() + pos, audio.right.data() + pos, 2, (int) (frame - pos));
            pos = frame;
        };

        // One frame short of four sub-blocks, there is no block yet and no integrated reading.
        feedTo ((size_t) (4 * r.subBlock - 1));
        EXPECT_EQ (t.blockPowerCount(), 0);
        EXPECT_EQ (t.integratedLufs(), LoudnessTracker::noValue);
        // The frame that completes the fourth sub-block produces the first block.
        feedTo ((size_t) (4 * r.subBlock));
        EXPECT_EQ (t.blockPowerCount(), 1);
        EXPECT_NEAR (t.integratedLufs(), -20.04, 0.05);

        // Likewise the first short-term entry needs thirty sub-blocks; until then short-term and
        // PSR read noValue and range reads 0.
        feedTo ((size_t) (30 * r.subBlock - 1));
        EXPECT_EQ (t.shortTermPowerCount(), 0);
        EXPECT_EQ (t.shortTermLufs(), LoudnessTracker::noValue);
        EXPECT_EQ (t.psrDb (-1.0f), LoudnessTracker::noValue);
        EXPECT_EQ (t.loudnessRangeLu(), 0.0f);
        feedTo ((size_t) (30 * r.subBlock));
        EXPECT_EQ (t.shortTermPowerCount(), 1);
        // 27 = 30 − 3 blocks.
        EXPECT_EQ (t.blockPowerCount(), 27);
        EXPECT_NEAR (t.shortTermLufs(), -20.04, 0.05);
        // A single short-term value has no range.
        EXPECT_EQ (t.loudnessRangeLu(), 0.0f);
        // PSR is the given peak minus the short-term loudness; a noValue peak gives noValue.
        EXPECT_FLOAT_EQ (t.psrDb (-1.0f), -1.0f - t.shortTermLufs());
        EXPECT_EQ (t.psrDb (LoudnessTracker::noValue), LoudnessTracker::noValue);
    }
}

TEST (LoudnessTracker, OneChannelReadsThreeDecibelsLess)
{
    // 4 s at 48 kHz is 192000 frames, exactly 375 blocks of 512, so the loop needs no remainder.
    const double fs = 48000.0;
    const auto audio = render ({ { 4.0, -20.0 } }, fs, false);

    const struct
    {
        int channels;
        bool rightPointer;
        double expected;
    } layouts[] = { { 2, true, -20.04 }, { 1, true, -20.04 - 3.0103 }, { 2, false, -20.04 - 3.0103 } };

    for (const auto& layout : layouts)
    {
        LoudnessTracker t;
        t.prepare (fs);
        for (size_t pos = 0; pos < audio.left.size(); pos += 512)
            t.addBlock (audio.left.data() + pos, layout.rightPointer ? audio.right.data() + pos : nullptr, layout.channels, 512);
        EXPECT_NEAR (t.integratedLufs(), layout.expected, 0.005) << layout.channels << " channels";
        EXPECT_NEAR (t.shortTermLufs(), layout.expected, 0.005) << layout.channels << " channels";
    }
}

TEST (LoudnessTracker, SilenceAfterProgrammeLeavesIntegratedUnchanged)
{
    const double fs = 44100.0;
    LoudnessTracker t;
    t.prepare (fs);
    // The noise ends with 21 s of silence; 4410 frames is one sub-block at 44.1 kHz, so
    // feedSeconds feeds ten sub-blocks per second.
    Programme programme ({ { 6.0, -16.0 }, { 1.0, silent }, { 20.0, silent } }, fs, true);
    std::vector<float> l (4410), r (4410);
    auto feedSeconds = [&] (double seconds)
    {
        for (int i = 0; i < (int) std::lround (seconds * 10.0); ++i)
        {
            programme.render (l.data(), r.data(), 4410);
            t.addBlock (l.data(), r.data(), 2, 4410);
        }
    };

    feedSeconds (6.0);
    const float programmeOnly = t.integratedLufs();
    feedSeconds (1.0); // blocks that straddle the end of the programme
    const float afterTail = t.integratedLufs();
    // Blocks that straddle the end may move the reading, but by no more than 0.5.
    EXPECT_NEAR (afterTail, programmeOnly, 0.5);
    feedSeconds (20.0);
    // Fully silent blocks must leave the integrated value untouched, so it is compared exactly.
    EXPECT_EQ (t.integratedLufs(), afterTail);
    // 27 s is 270 sub-blocks, giving 267 blocks; silent blocks are still counted.
    EXPECT_EQ (t.blockPowerCount(), 267);
}

TEST (LoudnessTracker, NonFiniteInputCountsAsSilence)
{
    const double fs = 48000.0;
    const auto before = render ({ { 2.0, -18.0 } }, fs);
    const auto after = render ({ { 3.5, -25.0 } }, fs);

    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Every third sample of a 0.25 block is bad, alternating NaN and −infinity: index 0 NaN, 3
    // −inf, 6 NaN.
    std::vector<float> bad (700, 0.25f), zeros (700, 0.0f);
    for (size_t i = 0; i < bad.size(); i += 3)
        bad[i] = (i % 2 == 0) ? nan : -inf;

    // Both trackers get identical audio apart from the next block, where clean receives zeros in
    // place of the non-finite samples.
    LoudnessTracker clean, dirty;
    for (auto* t : { &clean, &dirty })
    {
        t->prepare (fs);
        t->addBlock (before.left.data(), before.right.data(), 2, (int) before.left.size());
    }
    std::vector<float> cleanBlock (bad);
    for (auto& x : cleanBlock)
        x = std::isfinite (x) ? x : 0.0f;
    clean.addBlock (cleanBlock.data(), zeros.data(), 2, 700);
    dirty.addBlock (bad.data(), zeros.data(), 2, 700);
    for (auto* t : { &clean, &dirty })
        t->addBlock (after.left.data(), after.right.data(), 2, (int) after.left.size());

    // Non-finite samples must act exactly like zeros, down to the bits of every later entry.
    EXPECT_EQ (bitsOf (dirty, false), bitsOf (clean, false));
    EXPECT_EQ (bitsOf (dirty, true), bitsOf (clean, true));

    // Samples near the float limit overflow the filters; the states are cleared
    // at the next block and every read-out stays finite.
    std::vector<float> huge (4800, 3.0e38f);
    for (size_t i = 1; i < huge.size(); i += 2)
        huge[i] = -3.0e38f;
    dirty.addBlock (huge.data(), huge.data(), 2, 4800);
    for (auto* t : { &clean, &dirty })
        t->addBlock (after.left.data(), after.right.data(), 2, (int) after.left.size());
    EXPECT_TRUE (std::isfinite (dirty.integratedLufs()));
    EXPECT_TRUE (std::isfinite (dirty.loudnessRangeLu()));
    // Only short-term is compared: the 3.5 s that follow exceed the 3 s window, so by then the
    // window no longer holds the huge block.
    EXPECT_NEAR (dirty.shortTermLufs(), clean.shortTermLufs(), 0.01);
}

TEST (LoudnessTracker, UnpreparedIgnoresAudio)
{
    LoudnessTracker t;
    std::vector<float> x (48000, 0.5f);
    // Without prepare, addBlock adds no entries and the read-outs stay at their empty values.
    t.addBlock (x.data(), x.data(), 2, 48000);
    EXPECT_EQ (t.blockPowerCount(), 0);
    EXPECT_EQ (t.integratedLufs(), LoudnessTracker::noValue);
    EXPECT_EQ (t.shortTermLufs(), LoudnessTracker::noValue);
    EXPECT_EQ (t.loudnessRangeLu(), 0.0f);
    // The list capacity is set before any prepare.
    EXPECT_EQ (t.listCapacity(), 144000);

    // A NaN sample rate leaves the tracker unprepared too.
    t.prepare (std::numeric_limits<double>::quiet_NaN());
    t.addBlock (x.data(), x.data(), 2, 48000);
    EXPECT_EQ (t.blockPowerCount(), 0);
}

TEST (LoudnessTracker, FeedResetAndPrepareAllocateNothing)
{
    const auto audio = render ({ { 4.0, -18.0 } }, 48000.0);
    LoudnessTracker t;
    // The first prepare happens before counting starts, so the later prepare at another rate must
    // reuse that storage.
    t.prepare (44100.0);

    const std::vector<int> sizes { 512, 3, 4096 }, monoSizes { 1000 };

    // Counts allocations on this thread until the end of scope.
    velmora::test::ScopedAllocationCount allocations;
    t.prepare (48000.0);
    feedInBlocks (t, audio, sizes);
    t.reset();
    // Mono feeding after a reset must be free of allocations as well.
    feedInBlocks (t, audio, monoSizes, 1);
    EXPECT_EQ (allocations.count(), 0u);
    EXPECT_GT (t.shortTermPowerCount(), 0);
}

//==============================================================================
// Interleavings with the audio thread.

/** Feeds the same programme to a tracker that was used before and to a fresh
    one; every read-out must agree exactly. */
void expectSameReadOuts (LoudnessTracker& used, LoudnessTracker& fresh)
{
    // Exact equality: a used tracker must carry no trace of its earlier audio.
    EXPECT_EQ (used.blockPowerCount(), fresh.blockPowerCount());
    EXPECT_EQ (used.integratedLufs(), fresh.integratedLufs());
    EXPECT_EQ (used.loudnessRangeLu(), fresh.loudnessRangeLu());
    EXPECT_EQ (used.shortTermLufs(), fresh.shortTermLufs());
}

// Probe context: the tracker to reset, what to feed it next, the read-out stage to act at, and
// done, so the probe fires only once.
struct ResetLanding
{
    LoudnessTracker* tracker;
    const Rendered* audio;
    LoudnessTracker::ReadOutStage stage;
    bool done = false;
};

TEST (LoudnessTracker, ResetInsideAReadOutLeavesNoOldValues)
{
    const double fs = 48000.0;
    const auto loud = render ({ { 6.0, -10.0 }, { 5.0, -30.0 }, { 4.0, -12.0 } }, fs);
    const auto quiet = render ({ { 4.0, -40.0 }, { 3.0, -33.0 } }, fs);
    const auto more = render ({ { 2.0, -45.0 } }, fs);

    enum class ReadOut { integrated, range };
    for (auto readOut : { ReadOut::integrated, ReadOut::range })
        for (auto stage : { LoudnessTracker::ReadOutStage::afterEpochLoad, LoudnessTracker::ReadOutStage::afterCountLoad })
        {
            SCOPED_TRACE ((readOut == ReadOut::integrated ? "integrated, " : "range, ")
                          + std::string (stage == LoudnessTracker::ReadOutStage::afterEpochLoad ? "after epoch" : "after count"));

            LoudnessTracker used, fresh;
            used.prepare (fs);
            fresh.prepare (fs);
            feedInBlocks (used, loud, { 4096 });
            // These read-outs are cached; feeding more adds entries, so the next read-out
            // recomputes, and that is when the probe runs.
            used.integratedLufs();
            used.loudnessRangeLu();
            feedInBlocks (used, more, { 4096 }); // new entries: the next read-out recomputes

            // The audio thread resets and plays on while the read-out is between loads.
            ResetLanding landing { &used, &quiet, stage };
            // A captureless lambda with a context pointer; at the chosen stage it resets the
            // tracker and feeds the quiet programme, as an audio thread could do mid read-out.
            used.setReadOutProbe ([] (void* context, LoudnessTracker::ReadOutStage s)
                                  {
                                      auto& l = *static_cast<ResetLanding*> (context);
                                      if (l.done || s != l.stage)
                                          return;
                                      l.done = true;
                                      l.tracker->reset();
                                      feedInBlocks (*l.tracker, *l.audio, { 4096 });
                                  },
                                  &landing);

            // The fresh tracker hears only the quiet programme, which is all the used one should
            // reflect after its reset.
            feedInBlocks (fresh, quiet, { 4096 });
            if (readOut == ReadOut::integrated)
                EXPECT_EQ (used.integratedLufs(), fresh.integratedLufs());
            else
                EXPECT_EQ (used.loudnessRangeLu(), fresh.loudnessRangeLu());
            EXPECT_TRUE (landing.done);
            // Removes the probe so later read-outs run undisturbed.
            used.setReadOutProbe (nullptr, nullptr);
            expectSameReadOuts (used, fresh);

            // Nothing of the old epoch lingers as the new one grows.
            feedInBlocks (used, loud, { 4096 });
            feedInBlocks (fresh, loud, { 4096 });
            expectSameReadOuts (used, fresh);
        }
}

TEST (LoudnessTracker, ShortTermKeepsFollowingAfterTheListIsFull)
{
    const double fs = 48000.0;
    LoudnessTracker t (40); // four seconds of entries stand in for four hours
    t.prepare (fs);

    const auto loud = render ({ { 8.0, -20.0 } }, fs, false);
    const auto quiet = render ({ { 5.0, -30.0 } }, fs, false);
    feedInBlocks (t, loud, { 1024 });
    // 8 s would give 80 sub-blocks, but both lists stop at the capacity of 40.
    ASSERT_EQ (t.shortTermPowerCount(), 40);
    ASSERT_EQ (t.blockPowerCount(), 40);
    const float integrated = t.integratedLufs();
    const float range = t.loudnessRangeLu();
    EXPECT_NEAR (integrated, -20.04, 0.01);

    feedInBlocks (t, quiet, { 1024 });
    EXPECT_EQ (t.shortTermPowerCount(), 40);
    EXPECT_EQ (t.blockPowerCount(), 40);
    // 5 s of quiet exceeds the 3 s window, so short-term reads the quiet level, and PSR is −10 −
    // (−30.04) = 20.04.
    EXPECT_NEAR (t.shortTermLufs(), -30.04, 0.01);
    EXPECT_NEAR (t.psrDb (-10.0f), 20.04, 0.01);
    // Integrated loudness and range keep the window the lists hold.
    EXPECT_EQ (t.integratedLufs(), integrated);
    EXPECT_EQ (t.loudnessRangeLu(), range);

    t.reset();
    // Reset clears the short-term reading even though the lists were full.
    EXPECT_EQ (t.shortTermLufs(), LoudnessTracker::noValue);
    EXPECT_EQ (t.psrDb (-10.0f), LoudnessTracker::noValue);
}

TEST (LoudnessTracker, PrepareOnAnotherThreadDropsTheReaderCaches)
{
    const double fs = 48000.0;
    const auto first = render ({ { 5.0, -14.0 }, { 5.0, -24.0 } }, fs);
    const auto second = render ({ { 5.0, -30.0 }, { 5.0, -34.0 } }, fs); // same length: same counts

    LoudnessTracker used;
    used.prepare (fs);
    feedInBlocks (used, first, { 512 });
    used.integratedLufs();
    used.loudnessRangeLu();

    // A host that initialises on its own thread: prepare, then play again.
    std::thread host ([&]
                      {
                          used.prepare (fs);
                          feedInBlocks (used, second, { 512 });
                      });
    // join orders the host thread's prepare and feeding before the reads below.
    host.join();

    LoudnessTracker fresh;
    fresh.prepare (fs);
    feedInBlocks (fresh, second, { 512 });
    // Equal lengths give equal entry counts, so only the values can reveal a cache kept from the
    // first programme.
    expectSameReadOuts (used, fresh);
}

TEST (LoudnessTracker, ReadOutsRaceFeedResetAndPrepare)
{
    const double fs = 48000.0;
    // 5 s in all, 240000 frames.
    const auto audio = render ({ { 1.5, -12.0 }, { 1.0, -30.0 }, { 1.0, silent }, { 1.5, -20.0 } }, fs);

    LoudnessTracker t;
    t.prepare (fs);
    std::atomic<bool> running { true };

    std::thread audioThread ([&]
                             {
                                 // A linear congruential sequence with a fixed seed gives block
                                 // sizes of 1 to 4096, the same on every run.
                                 std::uint32_t seed = 12345;
                                 size_t pos = 0;
                                 for (int round = 0; round < 3000; ++round)
                                 {
                                     seed = seed * 1664525u + 1013904223u;
                                     const int n = 1 + (int) ((seed >> 8) % 4096);
                                     // Wraps to the start when the next block would run past the
                                     // end.
                                     if (pos + (size_t) n > audio.left.size())
                                         pos = 0;
                                     t.addBlock (audio.left.data() + pos, audio.right.data() + pos, 2, n);
                                     pos += (size_t) n;
                                     // Resets every 300 rounds and re-prepares every 1000, while
                                     // the reader keeps reading.
                                     if (round % 300 == 299)
                                         t.reset();
                                     if (round % 1000 == 999)
                                         t.prepare (fs); // the host re-initialising between callbacks
                                 }
                                 running.store (false);
                             });

    int reads = 0;
    // At least ten reads, even if the audio thread finishes first.
    while (running.load() || reads < 10)
    {
        const float integrated = t.integratedLufs();
        const float shortTerm = t.shortTermLufs();
        const float range = t.loudnessRangeLu();
        const float psr = t.psrDb (-3.0f);
        // A value read mid-change must still be noValue or inside plausible bounds; PSR need only
        // be finite.
        ASSERT_TRUE (integrated == LoudnessTracker::noValue || (integrated > -80.0f && integrated < 0.0f)) << integrated;
        ASSERT_TRUE (shortTerm == LoudnessTracker::noValue || (shortTerm > -130.0f && shortTerm < 0.0f)) << shortTerm;
        ASSERT_TRUE (range >= 0.0f && range < 80.0f) << range;
        ASSERT_TRUE (psr == LoudnessTracker::noValue || std::isfinite (psr)) << psr;
        ++reads;
    }
    audioThread.join();

    // Whatever the reader saw, it recovers fully after the next reset.
    LoudnessTracker fresh;
    fresh.prepare (fs);
    // The reset comes after join, so both trackers then start from empty and hear the same audio.
    t.reset();
    feedInBlocks (t, audio, { 512 });
    feedInBlocks (fresh, audio, { 512 });
    expectSameReadOuts (t, fresh);
}
} // namespace
