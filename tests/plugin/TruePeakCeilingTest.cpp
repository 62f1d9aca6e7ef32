// The first promise, on the whole chain: the output's true peak, reconstructed at
// 32 points per sample, never passes the ceiling in force, on hard material with
// the settings held from the first sample, and while a host changes parameters
// at the starts of blocks of random length; while the host steps Ceiling, never
// the ceiling glide, sample by sample.
#include <gtest/gtest.h>

#include "LoudMix.h"
#include "LoudProgramme.h"
#include "ProcessorTestUtils.h"
#include "TruePeakReference.h"

#include <atomic>
#include <deque>
#include <random>
#include <thread>

using velmora::test::setRaw;

namespace
{
constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;
using Source = std::function<std::pair<float, float> (int)>;

/** Splitmix: a well-mixed 64-bit value from an integer, for sources that are
    pure functions of the sample index. */
std::uint64_t mix (std::uint64_t x) noexcept
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

double unit (std::uint64_t& state) noexcept
{
    state = mix (state);
    return (double) (state >> 11) * (1.0 / 9007199254740992.0);
}

/** Sine bursts between 0.44 fs and Nyquist: in every 1200-sample segment one to
    three bursts, 3 to 80 samples long, up to 16 dB over full scale, and in half of
    the segments a steady tone under them. Isolated peaks between samples, close to
    Nyquist, where a gain dives into them. */
float nearNyquistBursts (int i, unsigned channel) noexcept
{
    const int segment = i / 1200, k = i % 1200;
    std::uint64_t state = ((std::uint64_t) segment << 1) | channel;
    double sum = 0.0;
    const int bursts = 1 + (int) (unit (state) * 3.0);
    for (int b = 0; b < bursts; ++b)
    {
        const double f = 0.44 + 0.06 * unit (state);
        const int length = 3 + (int) (unit (state) * 80.0);
        const double level = 0.5 + std::pow (unit (state), 2.0) * 6.0;
        const int at = 200 + (int) (unit (state) * 150.0);
        const double phase = 2.0 * kPi * unit (state);
        if (k >= at && k < at + length)
            sum += level * std::sin (kPi * (k - at) / length) * std::sin (2.0 * kPi * f * (k - at) + phase);
    }
    if (unit (state) < 0.5)
    {
        const double f = 0.3 + 0.2 * unit (state), level = 0.9 * unit (state), phase = 6.0 * unit (state);
        if (k < 1100)
            sum += level * std::sin (2.0 * kPi * f * k + phase);
    }
    return (float) sum;
}

/** A loud programme (tones over full scale and noise bursts, peaks near +10 dBFS)
    with the near-Nyquist bursts on top. */
std::pair<float, float> loudProgramme (int i) noexcept
{
    const auto [l, r] = velmora::test::loudProgramme (i);
    return { l + nearNyquistBursts (i, 0), r + nearNyquistBursts (i, 1) };
}

/** Runs the processor over `length` samples of the source in blocks whose lengths
    come from nextBlock, calling beforeBlock (with the block's first sample index)
    before each. Returns both output channels and, per sample, the ceiling in force:
    the highest ceiling parameter of the last span samples (a lowered ceiling glides
    down over 10 ms and reaches the output after the latency); and the ceiling glide
    the plug-in follows: from the value it has reached, a straight line over 10 ms
    to each new value of the parameter. */
struct Render
{
    std::vector<float> left, right, ceiling, glide;
};

Render render (NewProjectAudioProcessor& p, int length, const Source& source, const std::function<int()>& nextBlock,
               const std::function<void (int)>& beforeBlock, int maxBlock)
{
    Render out;
    juce::AudioBuffer<float> buffer (2, maxBlock);
    juce::MidiBuffer midi;
    std::vector<float> parameter;
    int span = 0;
    for (int done = 0; done < length;)
    {
        const int n = std::min (nextBlock(), length - done);
        beforeBlock (done);
        buffer.setSize (2, n, false, false, true);
        for (int i = 0; i < n; ++i)
        {
            const auto [l, r] = source (done + i);
            buffer.setSample (0, i, l);
            buffer.setSample (1, i, r);
        }
        const float ceiling = std::pow (10.0f, 0.05f * p.apvts.getRawParameterValue ("ceiling")->load());
        p.processBlock (buffer, midi);
        span = std::max (span, p.getLatencySamples() + (int) (0.01 * kRate));
        for (int i = 0; i < n; ++i)
        {
            out.left.push_back (buffer.getSample (0, i));
            out.right.push_back (buffer.getSample (1, i));
            parameter.push_back (ceiling);
        }
        done += n;
    }

    std::deque<std::pair<size_t, float>> highest;   // sliding maximum over the span
    for (size_t i = 0; i < parameter.size(); ++i)
    {
        while (! highest.empty() && highest.back().second <= parameter[i])
            highest.pop_back();
        highest.emplace_back (i, parameter[i]);
        while (highest.front().first + (size_t) span < i)
            highest.pop_front();
        out.ceiling.push_back (highest.front().second);
    }

    const int glideSteps = (int) std::floor (0.01 * kRate);
    double value = parameter.empty() ? 1.0 : parameter.front(), from = value, to = value;
    int step = glideSteps;
    for (const float target : parameter)
    {
        if (target != to)
        {
            from = value;
            to = target;
            step = 0;
        }
        value = step < glideSteps ? from + (to - from) * ++step / glideSteps : to;
        out.glide.push_back ((float) value);
    }
    return out;
}

/** The largest ratio, in dB, of the reconstructed output to a ceiling given per
    sample interval, over every interval from the first (the last 64, whose
    continuation is not rendered, excepted). */
double worstOverDb (const Render& r, const std::vector<float>& ceiling, const velmora::test::TruePeakReference& reference)
{
    double worst = 0.0;
    const size_t end = r.left.size() > 64 ? r.left.size() - 64 : 0;
    for (const auto* x : { &r.left, &r.right })
        for (size_t n = 0; n < end; ++n)
        {
            const double c = ceiling[n];
            // A reconstructed peak stands at most a few dB over its neighbourhood.
            if (std::max (std::abs ((*x)[n]), std::abs ((*x)[n + 1])) < 0.25 * c)
                continue;
            worst = std::max (worst, reference.interval (*x, n) / c);
        }
    return worst > 0.0 ? 20.0 * std::log10 (worst) : -144.0;
}

/** Against the ceiling in force. */
double worstOverCeilingDb (const Render& r, const velmora::test::TruePeakReference& reference)
{
    return worstOverDb (r, r.ceiling, reference);
}

/** Against the ceiling glide, sample by sample: each interval under the lower of
    the glide's values at its two ends. */
double worstOverGlideDb (const Render& r, const velmora::test::TruePeakReference& reference)
{
    std::vector<float> ceiling (r.glide.size());
    for (size_t n = 0; n < ceiling.size(); ++n)
        ceiling[n] = std::min (r.glide[n], r.glide[std::min (n + 1, ceiling.size() - 1)]);
    return worstOverDb (r, ceiling, reference);
}

/** Runs jobs on all cores; each job renders with a processor made beforehand on
    this (the message) thread, where the processor is also destroyed. */
void runInParallel (size_t count, const std::function<void (size_t)>& job)
{
    std::atomic<size_t> next { 0 };
    std::vector<std::thread> pool;
    const unsigned workers = std::max (2u, std::thread::hardware_concurrency());
    for (unsigned w = 0; w < workers; ++w)
        pool.emplace_back ([&]
        {
            for (size_t i; (i = next++) < count;)
                job (i);
        });
    for (auto& t : pool)
        t.join();
}
} // namespace

// Settings held from the first sample, Ceiling -2 dB, True Peak on, every character
// at every oversampling factor, on inputs a mastering engineer meets: a loud
// programme fed as float (peaks near +10 dBFS), the same clipped at 0 dBFS,
// full-scale squares, single-sample impulses and near-Nyquist sine bursts.
TEST (TruePeakCeiling, HoldsOnHardInputsWithSettingsHeld)
{
    struct Input
    {
        const char* name;
        Source source;
        int length;
    };
    const std::vector<Input> inputs {
        { "loud programme", [] (int i) { return loudProgramme (i); }, 24000 },
        { "loud programme clipped at 0 dBFS", [] (int i)
          {
              const auto [l, r] = loudProgramme (i);
              return std::pair { std::clamp (l, -1.0f, 1.0f), std::clamp (r, -1.0f, 1.0f) };
          }, 24000 },
        { "full-scale squares", [] (int i)
          {
              const int period = 2 + (i / 960) * 7 % 199;   // a new period every 20 ms
              return std::pair { i % period < period / 2 ? 1.0f : -1.0f, (i + period / 3) % period < period / 2 ? 1.0f : -1.0f };
          }, 12000 },
        { "single-sample impulses", [] (int i)
          {
              return std::pair { i % 997 == 0 ? ((i / 997) % 2 ? 1.0f : -1.0f) : 0.0f, i % 1499 == 0 ? 1.0f : 0.0f };
          }, 12000 },
        { "near-Nyquist sine bursts", [] (int i) { return std::pair { nearNyquistBursts (i, 0), nearNyquistBursts (i, 1) }; }, 36000 },
    };

    struct Case
    {
        size_t input;
        int character, oversampling;
        double worstDb = 0.0;
    };
    std::vector<Case> cases;
    std::vector<std::unique_ptr<NewProjectAudioProcessor>> processors;
    for (size_t input = 0; input < inputs.size(); ++input)
        for (int character = 0; character < 5; ++character)
            for (int oversampling = 0; oversampling < 4; ++oversampling)
            {
                cases.push_back ({ input, character, oversampling });
                auto p = std::make_unique<NewProjectAudioProcessor>();
                setRaw (*p, "ceiling", -2.0f);
                setRaw (*p, "character", (float) character);
                setRaw (*p, "oversampling", (float) oversampling);
                p->prepareToPlay (kRate, 512);
                processors.push_back (std::move (p));
            }

    const velmora::test::TruePeakReference reference;
    runInParallel (cases.size(), [&] (size_t i)
    {
        auto& c = cases[i];
        const auto& input = inputs[c.input];
        const auto out = render (*processors[i], input.length, input.source, [] { return 512; }, [] (int) {}, 512);
        c.worstDb = worstOverCeilingDb (out, reference);
    });

    for (const auto& c : cases)
        EXPECT_LE (c.worstDb, 0.0) << inputs[c.input].name << ", character " << c.character << ", oversampling "
                                   << c.oversampling << ": true peak " << c.worstDb << " dB over the ceiling";
}

// The host moves one parameter (or all of them) with a triangle sweep of its
// normalised value, set at the start of every block, blocks of 1 to 4096 samples,
// on a loud master clipped at 0 dBFS with Input Gain +12 dB, Ceiling -7 dB and True
// Peak on.
TEST (TruePeakCeiling, HoldsWhileTheHostChangesParametersAtBlockStarts)
{
    struct Sweep
    {
        const char* id;
        double period;   // seconds
    };
    struct Row
    {
        const char* name;
        std::vector<Sweep> sweeps;
        std::vector<std::pair<const char*, float>> held;   // raw values besides the defaults
        bool ceilingSteps = false;
        double worstDb = 0.0;
    };
    const std::vector<Sweep> everything { { "detection", 0.8 }, { "character", 2.5 }, { "characterMix", 0.6 },
                                          { "release", 0.7 }, { "autoRelease", 1.1 }, { "msMode", 0.9 },
                                          { "oversampling", 1.7 }, { "lookahead", 1.3 }, { "inputGain", 1.9 },
                                          { "stereoLink", 0.5 } };
    std::vector<Row> rows {
        { "Detection", { { "detection", 0.8 } }, {} },
        { "Character", { { "character", 2.5 } }, {} },
        { "Character Mix", { { "characterMix", 0.6 } }, { { "character", 2.0f } } },
        { "Release", { { "release", 0.7 } }, { { "autoRelease", 0.0f } } },
        { "Auto Release", { { "autoRelease", 0.8 } }, {} },
        { "M-S Mode", { { "msMode", 0.8 } }, {} },
        { "Oversampling", { { "oversampling", 1.6 } }, {} },
        { "Lookahead", { { "lookahead", 1.3 } }, {} },
        { "Input Gain", { { "inputGain", 0.9 } }, {} },
        { "Stereo Link", { { "stereoLink", 0.7 } }, {} },
        { "Ceiling steps down and up", {}, {}, true },
        { "all of them at once, Ceiling stepping too", everything, {}, true },
    };

    std::vector<std::unique_ptr<NewProjectAudioProcessor>> processors;
    for (const auto& row : rows)
    {
        auto p = std::make_unique<NewProjectAudioProcessor>();
        setRaw (*p, "inputGain", 12.0f);
        setRaw (*p, "ceiling", -7.0f);
        for (const auto& [id, value] : row.held)
            setRaw (*p, id, value);
        p->prepareToPlay (kRate, 4096);
        processors.push_back (std::move (p));
    }

    const velmora::test::TruePeakReference reference;
    runInParallel (rows.size(), [&] (size_t i)
    {
        auto& row = rows[i];
        auto& p = *processors[i];
        std::mt19937 rng ((unsigned) i + 1);
        std::uniform_int_distribution<int> blockLength (1, 4096);
        const auto master = [] (int n)
        {
            // A master as loud as they come: the programme clipped at 0 dBFS.
            const auto [l, r] = loudProgramme (n);
            return std::pair { std::clamp (l, -1.0f, 1.0f), std::clamp (r, -1.0f, 1.0f) };
        };
        const auto beforeBlock = [&] (int start)
        {
            const double t = start / kRate;
            for (const auto& sweep : row.sweeps)
            {
                const double phase = std::fmod (t / sweep.period, 1.0);
                p.apvts.getParameter (sweep.id)->setValueNotifyingHost ((float) (phase < 0.5 ? 2.0 * phase : 2.0 - 2.0 * phase));
            }
            if (row.ceilingSteps)
                setRaw (p, "ceiling", (int) (t / 0.3) % 2 == 0 ? -7.0f : -10.0f);
        };
        const auto out = render (p, (int) (4.0 * kRate), master, [&] { return blockLength (rng); }, beforeBlock, 4096);
        row.worstDb = worstOverCeilingDb (out, reference);
    });

    for (const auto& row : rows)
        EXPECT_LE (row.worstDb, 0.0) << row.name << ": true peak " << row.worstDb << " dB over the ceiling in force";
}

// The host steps Ceiling down and up at block starts, by 0.5, 5.9 and 23.9 dB:
// from a held value, and back while the glide is still on its way (up while it
// falls, down while it rises, further down while it falls); blocks of 1 to 4096
// samples, cut where a step falls; True Peak on. Two inputs: a loud, dense mix with
// Input Gain +12 dB, and single samples 6 dB over full scale, each timed to leave
// the plug-in a few samples after a step down, when the final stage had already
// weighed it against the higher ceiling. The output's true peak is held, sample by
// sample, to the ceiling glide the plug-in follows: the Ceiling parameter's 10 ms
// linear glide, restarted at each block whose value changed. A lowered ceiling
// holds from the first sample the glide lowers it, and a raised one rises no
// faster than the glide.
TEST (TruePeakCeiling, FollowsTheCeilingGlideWhenTheHostStepsIt)
{
    enum Input { denseMix, latePeaks };
    struct Step
    {
        float high, low;
    };
    struct Row
    {
        Input input;
        Step step;
        int block;   // 0: random, 1..4096
        double worstDb = 0.0;
    };
    std::vector<Row> rows;
    for (const Input input : { denseMix, latePeaks })
        for (const Step step : { Step { -0.1f, -0.6f }, Step { -0.1f, -6.0f }, Step { -0.1f, -24.0f } })
            for (const int block : { 1, 16, 64, 256, 4096, 0 })
                rows.push_back ({ input, step, block });

    // When the host sets which value; 150 samples is 3 ms into a 10 ms glide.
    enum Value { high, mid, low };
    const std::vector<std::pair<int, Value>> steps { { 4800, low }, { 9600, high },
                                                     { 14400, low }, { 14550, high },
                                                     { 19200, low }, { 24000, high }, { 24150, low },
                                                     { 28800, high }, { 33600, mid }, { 33750, low }, { 38400, high } };
    constexpr int length = 40800;
    constexpr int lateBy[] { 6, 14, 22, 28, 10, 18 };   // samples from a step down to a peak's output

    std::vector<std::unique_ptr<NewProjectAudioProcessor>> processors;
    for (const auto& row : rows)
    {
        auto p = std::make_unique<NewProjectAudioProcessor>();
        setRaw (*p, "inputGain", row.input == denseMix ? 12.0f : 0.0f);
        setRaw (*p, "ceiling", row.step.high);
        p->prepareToPlay (kRate, row.block > 0 ? row.block : 4096);
        processors.push_back (std::move (p));
    }

    const auto mix = velmora::test::loudMix (kRate, (int) kRate);
    const velmora::test::TruePeakReference reference;
    runInParallel (rows.size(), [&] (size_t i)
    {
        auto& row = rows[i];
        auto& p = *processors[i];
        const auto dB = [&row] (Value v)
        { return v == high ? row.step.high : v == low ? row.step.low : 0.5f * (row.step.high + row.step.low); };

        std::vector<int> peaks;   // input positions of the late peaks
        Value previous = high;
        for (const auto& [at, value] : steps)
        {
            if (dB (value) < dB (previous))
                peaks.push_back (at + lateBy[peaks.size() % std::size (lateBy)] - p.getLatencySamples());
            previous = value;
        }
        const Source source = [&] (int n) -> std::pair<float, float>
        {
            if (row.input == denseMix)
                return { mix.getSample (0, n % mix.getNumSamples()), mix.getSample (1, n % mix.getNumSamples()) };
            const bool peak = std::find (peaks.begin(), peaks.end(), n) != peaks.end();
            return { peak ? 2.0f : 0.0f, peak ? 2.0f : 0.0f };
        };

        std::mt19937 rng ((unsigned) i + 1);
        std::uniform_int_distribution<int> randomLength (1, 4096);
        int position = 0;
        const auto nextBlock = [&]
        {
            int n = row.block > 0 ? row.block : randomLength (rng);
            for (const auto& step : steps)
                if (step.first > position)
                    n = std::min (n, step.first - position);
            position += n;
            return n;
        };
        const auto beforeBlock = [&] (int start)
        {
            for (const auto& [at, value] : steps)
                if (at == start)
                    setRaw (p, "ceiling", dB (value));
        };
        const auto out = render (p, length, source, nextBlock, beforeBlock, 4096);
        row.worstDb = worstOverGlideDb (out, reference);
    });

    for (const auto& row : rows)
        EXPECT_LE (row.worstDb, 0.0) << (row.input == denseMix ? "dense mix" : "late peaks") << ", Ceiling "
                                     << row.step.high << " <-> " << row.step.low << " dB, blocks of "
                                     << (row.block > 0 ? std::to_string (row.block) : "1..4096") << ": true peak "
                                     << row.worstDb << " dB over the glide";
}

// A flush of the delay lines (a Lookahead or Oversampling change) and a Mid/Side
// switch, the host setting each at a block start, at a table of distances between
// them: in the same block, during the switch's fall, its silence and its fade-in,
// and past it, in both orders; blocks of 1 to 4096 samples, cut where a change
// falls. A loud, dense mix, Input Gain +12 dB, Ceiling -1 dB, True Peak on.
TEST (TruePeakCeiling, HoldsWhenAFlushMeetsAMidSideSwitch)
{
    struct Flush
    {
        const char* name;
        const char* id;
        float raw;
    };
    const Flush flushes[] { { "Lookahead 2 -> 0.5 ms", "lookahead", 0.5f }, { "Lookahead 2 -> 10 ms", "lookahead", 10.0f },
                            { "Oversampling 4x -> Off", "oversampling", 0.0f }, { "Oversampling 4x -> 8x", "oversampling", 3.0f } };
    const auto defaults = [] (NewProjectAudioProcessor& p)
    {
        setRaw (p, "inputGain", 12.0f);
        setRaw (p, "ceiling", -1.0f);
        setRaw (p, "msMode", 0.0f);
        setRaw (p, "lookahead", 2.0f);
        setRaw (p, "oversampling", 2.0f);
    };
    const auto latencyWith = [&] (const Flush* flush)
    {
        NewProjectAudioProcessor p;
        defaults (p);
        if (flush != nullptr)
            setRaw (p, flush->id, flush->raw);
        p.prepareToPlay (kRate, 4096);
        return p.getLatencySamples();
    };

    struct Row
    {
        const Flush* flush;
        bool switchFirst;
        int distance;
        std::array<double, 4> worstDb {};   // per block length below
    };
    const std::array<int, 4> blockLengths { 1, 64, 4096, 0 };   // 0: random, 1..4096
    std::vector<Row> rows;
    const int before = latencyWith (nullptr);
    for (const auto& flush : flushes)
        for (bool switchFirst : { true, false })
        {
            // The switch's fade-in starts one latency after it: the latency in
            // force after the first of the two changes.
            const int d = switchFirst ? before : latencyWith (&flush);
            for (int distance : { 0, 1, 40, 150, d - 1, d + 1, d + 4, d + 12, d + 24, d + 40, d + 60, d + 100 })
                if (distance > 0 || switchFirst)
                    rows.push_back ({ &flush, switchFirst, distance });
        }

    // One processor per row, prepared anew (as a host re-activates it) for each
    // block length: preparing a processor for the first time is what costs here.
    std::vector<std::unique_ptr<NewProjectAudioProcessor>> processors;
    for (size_t i = 0; i < rows.size(); ++i)
        processors.push_back (std::make_unique<NewProjectAudioProcessor>());

    const auto mix = velmora::test::loudMix (kRate, (int) kRate);
    const Source master = [&mix] (int n)
    {
        const int at = n % mix.getNumSamples();
        return std::pair { mix.getSample (0, at), mix.getSample (1, at) };
    };
    const velmora::test::TruePeakReference reference;
    runInParallel (rows.size(), [&] (size_t i)
    {
        auto& row = rows[i];
        auto& p = *processors[i];
        for (size_t b = 0; b < blockLengths.size(); ++b)
        {
            defaults (p);
            p.prepareToPlay (kRate, 4096);
            // The first change falls at a different point of the mix on each row,
            // where the limiter is deep in its work.
            const int first = 2400 + 97 * (int) ((i + 7 * b) % 31);
            const int second = first + row.distance;
            std::mt19937 rng ((unsigned) i + 1);
            std::uniform_int_distribution<int> randomLength (1, 4096);
            int position = 0;
            const auto nextBlock = [&]
            {
                int n = blockLengths[b] > 0 ? blockLengths[b] : randomLength (rng);
                for (int at : { first, second })
                    if (at > position)
                        n = std::min (n, at - position);
                position += n;
                return n;
            };
            const auto beforeBlock = [&] (int start)
            {
                if (start == (row.switchFirst ? first : second))
                    setRaw (p, "msMode", 1.0f);
                if (start == (row.switchFirst ? second : first))
                    setRaw (p, row.flush->id, row.flush->raw);
            };
            const auto out = render (p, second + 2048, master, nextBlock, beforeBlock, 4096);
            row.worstDb[b] = worstOverCeilingDb (out, reference);
        }
    });

    for (const auto& row : rows)
        for (size_t b = 0; b < blockLengths.size(); ++b)
            EXPECT_LE (row.worstDb[b], 0.0)
                << row.flush->name << (row.switchFirst ? " after" : " before") << " the switch by " << row.distance
                << " samples, blocks of " << (blockLengths[b] > 0 ? std::to_string (blockLengths[b]) : "1..4096")
                << ": true peak " << row.worstDb[b] << " dB over the ceiling";
}
