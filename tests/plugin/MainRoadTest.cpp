// The whole chain: the ceiling holds on true peaks, bypass is bit-exact, the
// True Peak off path, non-finite input, and the audio thread's allocations.
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "ProcessorTestUtils.h"
#include "TruePeakReference.h"

#include <future>
#include <random>
#include <tuple>

using velmora::test::render;
using velmora::test::setRaw;

namespace
{
using Source = std::function<std::pair<float, float> (int)>;

// A named test signal; make builds a fresh source for a given rate, so every run starts each
// random stream from its seed.
struct Material
{
    const char* name;
    std::function<Source (double rate)> make;
};

// Signals that push inter-sample peaks past the ceiling: clipped and binary full-scale noise, a
// sine at a quarter of the rate sampled off its peaks, a sweep near Nyquist, and a dense mix at
// +12 dB.
std::vector<Material> adversarialMaterial()
{
    return {
        { "clipped noise", [] (double)
          {
              // The generator sits behind a shared_ptr, so copies of the std::function advance one
              // stream; seed 1 makes the sequence repeatable.
              auto rng = std::make_shared<std::mt19937> (1);
              return Source ([rng] (int)
              {
                  // Normal noise with a standard deviation of 2, clamped to ±1, so most samples
                  // sit at full scale.
                  std::normal_distribution<float> d (0.0f, 2.0f);
                  return std::pair { std::clamp (d (*rng), -1.0f, 1.0f), std::clamp (d (*rng), -1.0f, 1.0f) };
              });
          } },
        { "binary noise", [] (double)
          {
              auto rng = std::make_shared<std::mt19937> (2);
              return Source ([rng] (int)
              {
                  // Bits 0 and 1 of one draw choose the sign of the left and right samples, each
                  // ±1.
                  const auto bits = (*rng)();
                  return std::pair { (bits & 1) ? 1.0f : -1.0f, (bits & 2) ? 1.0f : -1.0f };
              });
          } },
        { "fs/4 sine at 45 degrees", [] (double)
          {
              return Source ([] (int i)
              {
                  // Every sample falls 45° off a peak, so it is ±2·sin 45° ≈ ±1.414, while the
                  // continuous sine between samples reaches 2; the right channel is the left
                  // inverted.
                  const float s = 2.0f * (float) std::sin (M_PI / 2.0 * i + M_PI / 4.0);
                  return std::pair { s, -s };
              });
          } },
        { "near-Nyquist sweep", [] (double rate)
          {
              return Source ([rate] (int i)
              {
                  // 0.40 fs to 0.49 fs over a quarter second, +3.5 dB.
                  const double t = i / rate;
                  const double f0 = 0.40 * rate, f1 = 0.49 * rate, span = 0.25;
                  // A linear chirp whose frequency rises from 0.40 to 0.49 of the rate over 0.25
                  // s; the 0.2 s render stops at about 0.472 of the rate.
                  const double phase = 2.0 * M_PI * (f0 * t + (f1 - f0) * t * t / (2.0 * span));
                  const float s = 1.5f * (float) std::sin (phase);
                  // The right channel's phase is scaled by 1.01, so the two channels drift apart.
                  return std::pair { s, (float) (1.5 * std::sin (phase * 1.01)) };
              });
          } },
        { "dense mix +12 dB", [] (double rate)
          {
              auto rng = std::make_shared<std::mt19937> (3);
              return Source ([rng, rate] (int i)
              {
                  std::uniform_real_distribution<float> u (-1.0f, 1.0f);
                  const double t = i / rate;
                  // A 55 Hz kick, retriggered every 125 ms, that decays exponentially.
                  const double kick = std::exp (-40.0 * std::fmod (t, 0.125)) * std::sin (2.0 * M_PI * 55.0 * t);
                  double mix = 0.5 * kick + 0.2 * std::sin (2.0 * M_PI * 220.0 * t) + 0.15 * std::sin (2.0 * M_PI * 3520.0 * t)
                             + 0.1 * std::sin (2.0 * M_PI * 14000.0 * t);
                  const float n = 0.1f * u (*rng);
                  // Mix and noise are scaled by 4 (+12 dB); the right channel takes 0.8 of the mix
                  // and the noise inverted.
                  return std::pair { 4.0f * ((float) mix + n), 4.0f * ((float) (0.8 * mix) - n) };
              });
          } },
    };
}

// One test setting: the rate, the ceiling in dB, and the values of the oversampling, detection and
// M/S parameters.
struct Config
{
    double rate;
    float ceilingDb;
    int oversampling;
    int detection;
    bool msMode;
};
} // namespace

TEST (MainRoad, OutputStaysUnderTheCeilingOnTruePeaks)
{
    const velmora::test::TruePeakReference reference;
    const auto materials = adversarialMaterial();

    std::vector<Config> configs;
    // 3 rates × 3 ceilings × 4 oversampling × 2 detection × 2 M/S settings gives 144
    // configurations, each run over all five materials.
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (float ceiling : { -0.1f, -1.0f, -6.0f })
            for (int os = 0; os < 4; ++os)
                for (int detection : { 0, 1 })
                    for (bool ms : { false, true })
                        configs.push_back ({ rate, ceiling, os, detection, ms });

    struct Result { std::string what; double samplePeak, threshold, truePeak, ceiling; };

    const auto run = [&] (const Config& c, NewProjectAudioProcessor& p) -> std::vector<Result>
    {
        std::vector<Result> results;
        for (const auto& material : materials)
        {
            // The processor is prepared again before each material, with a 512-sample maximum
            // block.
            p.prepareToPlay (c.rate, 512);
            // 0.2 s of audio, rendered in the repeating block pattern 512, 100, 512, 7 so that odd
            // sizes are covered.
            const int total = (int) (0.2 * c.rate);
            auto out = render (p, total, { 512, 100, 512, 7 }, material.make (c.rate));
            // The latency plus 20 ms (960 samples at 48 kHz) is skipped, so only output from after
            // the material has arrived and settled is measured.
            const size_t settled = (size_t) (p.getLatencySamples() + 0.02 * c.rate);
            // The ceiling as a linear gain: −1 dB gives 10^−0.05 ≈ 0.891.
            const float ceilingLin = std::pow (10.0f, 0.05f * c.ceilingDb);
            // The sample-peak limit is the ceiling times a fixed factor, nudged up by one float
            // step so that a sample lying exactly on it passes.
            const float threshold = std::nextafter (ceilingLin * 0.9817479f, 2.0f);
            double samplePeak = 0.0, truePeak = 0.0;
            for (const auto* ch : { &out.left, &out.right })
            {
                for (size_t i = settled; i < ch->size(); ++i)
                    samplePeak = std::max (samplePeak, (double) std::abs ((*ch)[i]));
                // The reference meter measures each channel's true peak over the settled range;
                // the result is compared with the linear ceiling.
                truePeak = std::max (truePeak, reference.peak (*ch, settled, ch->size(), ceilingLin));
            }
            results.push_back ({ material.name, samplePeak, threshold, truePeak, ceilingLin });
        }
        return results;
    };

    // One processor per configuration, set up on the test thread before any worker starts.
    std::vector<std::unique_ptr<NewProjectAudioProcessor>> processors;
    for (const auto& c : configs)
    {
        auto p = std::make_unique<NewProjectAudioProcessor>();
        setRaw (*p, "ceiling", c.ceilingDb);
        setRaw (*p, "oversampling", (float) c.oversampling);
        setRaw (*p, "detection", (float) c.detection);
        setRaw (*p, "msMode", c.msMode ? 1.0f : 0.0f);
        processors.push_back (std::move (p));
    }

    std::vector<std::future<std::vector<Result>>> futures;
    // One worker per hardware thread, but at least two; hardware_concurrency may report 0.
    const size_t workers = std::max (2u, std::thread::hardware_concurrency());
    std::vector<std::vector<Result>> all (configs.size());
    std::atomic<size_t> next { 0 };
    std::vector<std::thread> pool;
    for (size_t w = 0; w < workers; ++w)
        pool.emplace_back ([&]
        {
            // Each worker claims the next index atomically until none are left, so every
            // configuration runs exactly once and writes only its own slot of all.
            for (size_t i; (i = next++) < configs.size();)
                all[i] = run (configs[i], *processors[i]);
        });
    for (auto& t : pool)
        t.join();

    // The assertions run after the join, on the test thread.
    for (size_t i = 0; i < configs.size(); ++i)
        for (const auto& r : all[i])
        {
            const auto& c = configs[i];
            const auto label = ::testing::Message() << r.what << " at " << c.rate << " Hz, ceiling " << c.ceilingDb
                                                    << " dB, oversampling " << c.oversampling << ", detection "
                                                    << c.detection << (c.msMode ? ", M/S" : ", L/R");
            EXPECT_LE (r.samplePeak, r.threshold) << label;
            // The failure message gives the true peak in dBTP, that is 20·log10 of the linear
            // peak.
            EXPECT_LE (r.truePeak, r.ceiling) << label << ": true peak " << 20.0 * std::log10 (r.truePeak) << " dBTP";
        }
}

namespace
{
// Uniform noise in ±level from its own seeded generator, shared by copies of the returned source.
Source noise (unsigned seed, float level)
{
    auto rng = std::make_shared<std::mt19937> (seed);
    return [rng, level] (int)
    {
        std::uniform_real_distribution<float> u (-level, level);
        return std::pair { u (*rng), u (*rng) };
    };
}

// Collects one channel of the source for indices 0 to total−1.
std::vector<float> inputOf (const Source& make, int total, bool left)
{
    std::vector<float> v;
    for (int i = 0; i < total; ++i)
    {
        auto [l, r] = make (i);
        v.push_back (left ? l : r);
    }
    return v;
}
} // namespace

TEST (MainRoad, BypassIsTheInputDelayedByTheReportedLatencyBitForBit)
{
    // Covers both bypass routes, the host's processBlockBypassed and bypassMode 1 through
    // processBlock, for every oversampling and lookahead setting.
    for (bool host : { true, false })
        for (int os = 0; os < 4; ++os)
            for (int la = 0; la < 5; ++la)
            {
                NewProjectAudioProcessor p;
                setRaw (p, "oversampling", (float) os);
                setRaw (p, "lookahead", (float) la);
                if (! host)
                    setRaw (p, "bypassMode", 1.0f);
                p.prepareToPlay (48000.0, 256);
                // The latency depends on the oversampling and lookahead set above, and is read
                // after prepareToPlay.
                const int latency = p.getLatencySamples();
                const int total = latency + 4000;
                // Noise at ±3, far above full scale, must still come through bypass unchanged.
                const auto in = inputOf (noise (5, 3.0f), total, true);
                juce::AudioBuffer<float> buffer (2, 256);
                juce::MidiBuffer midi;
                std::vector<float> out;
                for (int done = 0; done < total; done += 256)
                {
                    const int n = std::min (256, total - done);
                    // The last block may be short; setSize with avoidReallocating keeps the
                    // 256-sample storage.
                    buffer.setSize (2, n, false, false, true);
                    for (int i = 0; i < n; ++i)
                        buffer.setSample (0, i, in[(size_t) (done + i)]), buffer.setSample (1, i, -in[(size_t) (done + i)]);
                    host ? p.processBlockBypassed (buffer, midi) : p.processBlock (buffer, midi);
                    for (int i = 0; i < n; ++i)
                        out.push_back (buffer.getSample (0, i));
                }
                // The first 512 samples are not compared; from there on, each sample must be the
                // input delayed by exactly the latency, or 0 before the latency.
                for (int i = 512; i < total; ++i)
                {
                    const float expected = i >= latency ? in[(size_t) (i - latency)] : 0.0f;
                    ASSERT_EQ (out[(size_t) i], expected) << "host " << host << " os " << os << " la " << la << " at " << i;
                }
            }
}

namespace
{
/** Stateless white noise: the same sample for the same index, in every run. */
float hashNoise (int i, float level)
{
    auto x = (std::uint32_t) i * 2654435761u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    // The low 24 bits divided by 2^23 lie in [0, 2), so the result lies in [−level, level).
    return level * ((float) (x & 0xffffff) / (float) 0x800000 - 1.0f);
}

// Renders at 44.1 kHz in 100-sample blocks and asks modeAtBlock for bypassMode before each block;
// the input comes from hashNoise, so every run sees the same samples and runs can be compared
// sample by sample.
std::vector<float> runBypassSchedule (const std::function<int (int)>& modeAtBlock, int total)
{
    NewProjectAudioProcessor p;
    p.prepareToPlay (44100.0, 100);
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, 100);
    juce::MidiBuffer midi;
    // total is rounded up to whole blocks: 6000 gives 60 blocks.
    for (int b = 0; b * 100 < total; ++b)
    {
        setRaw (p, "bypassMode", (float) modeAtBlock (b));
        for (int i = 0; i < 100; ++i)
        {
            buffer.setSample (0, i, hashNoise (b * 100 + i, 2.0f));
            // The right channel reads the same noise 77777 samples further on, so it differs from
            // the left.
            buffer.setSample (1, i, hashNoise (b * 100 + i + 77777, 2.0f));
        }
        p.processBlock (buffer, midi);
        for (int i = 0; i < 100; ++i)
            out.push_back (buffer.getSample (0, i));
    }
    return out;
}
} // namespace

TEST (MainRoad, BypassCrossfadeWeightsAndReversal)
{
    // The switching run must be the weighted mix of an always-processed and an
    // always-bypassed run of the same input.
    const int total = 6000;
    const auto processed = runBypassSchedule ([] (int) { return 0; }, total);
    const auto dry = runBypassSchedule ([] (int) { return 1; }, total);

    // Sample at+k of out must equal w·processed + (1−w)·dry at the same index, with w = weight(k).
    const auto expectMix = [&] (const std::vector<float>& out, int at, const std::function<float (int)>& weight, int length)
    {
        for (int k = 0; k < length; ++k)
        {
            const size_t i = (size_t) (at + k);
            const float w = weight (k);
            ASSERT_FLOAT_EQ (out[i], w * processed[i] + (1.0f - w) * dry[i]) << "sample " << k << " of the fade";
        }
    };

    // Towards Bypass at block 20: weights 1, 511/512, ..., 1/512, then dry alone.
    const auto toBypass = runBypassSchedule ([] (int b) { return b >= 20 ? 1 : 0; }, total);
    // Block 20 starts at sample 2000, and the weight falls by 1/512 per sample, so it is 0.5 at k
    // = 256; from 2512 on the output is the dry run exactly, and before 2000 it is the processed
    // run.
    expectMix (toBypass, 2000, [] (int k) { return 1.0f - (float) k / 512.0f; }, 512);
    for (int i = 2512; i < total; ++i)
        ASSERT_EQ (toBypass[(size_t) i], dry[(size_t) i]);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ (toBypass[(size_t) i], processed[(size_t) i]);

    // Back out of Bypass 100 samples into the fade: the processed weight turns
    // back from 412/512 and reaches 1 after 100 samples.
    const auto reversal = runBypassSchedule ([] (int b) { return b == 20 ? 1 : 0; }, total);
    // Bypass lasts only for block 20: after 100 samples the weight has fallen to 412/512, then it
    // climbs back by 1/512 per sample and is 1 from sample 2200 on.
    expectMix (reversal, 2000, [] (int k) { return 1.0f - (float) k / 512.0f; }, 100);
    expectMix (reversal, 2100, [] (int k) { return (float) (412 + k) / 512.0f; }, 100);
    for (int i = 2200; i < total; ++i)
        ASSERT_EQ (reversal[(size_t) i], processed[(size_t) i]);

    // A first block in Bypass fades in from the processed signal.
    const auto startsBypassed = runBypassSchedule ([] (int) { return 1; }, total);
    EXPECT_EQ (startsBypassed, dry);
}

TEST (MainRoad, TruePeakOffClipsAtTheCeilingAndOtherwiseOnlyDelays)
{
    NewProjectAudioProcessor p;
    setRaw (p, "oversampling", 0.0f);
    setRaw (p, "truePeak", 0.0f);
    p.prepareToPlay (48000.0, 256);
    const int latency = p.getLatencySamples();
    // A −1 dB ceiling: 10^−0.05 ≈ 0.891.
    const float ceiling = std::pow (10.0f, 0.05f * -1.0f);

    // Quiet: every gain is 1, the curve is Clean and nothing oversamples, so the
    // output is the input delayed by exactly the latency.
    const int total = latency + 3000;
    // Noise at ±0.5 stays under the ceiling; the blocks alternate between 256 and 31 samples.
    auto quiet = velmora::test::render (p, total, { 256, 31 }, [] (int i) { return std::pair { hashNoise (i, 0.5f), hashNoise (i + 9, 0.5f) }; });
    // From the latency on, the left output must equal the input from index 0, bit for bit.
    for (int i = latency; i < total; ++i)
        ASSERT_EQ (quiet.left[(size_t) i], hashNoise (i - latency, 0.5f)) << i;
    EXPECT_EQ (p.grMaxSinceResetDb.load(), 0.0f) << "no gain reduction below the ceiling";

    // Loud: never past the ceiling, and often exactly on it.
    auto loud = velmora::test::render (p, 20000, { 256 }, [] (int i) { return std::pair { hashNoise (i, 4.0f), hashNoise (i + 3, 4.0f) }; });
    // Noise at ±4 must be limited: no sample may exceed the ceiling, and at least one must sit
    // exactly on it.
    int onCeiling = 0;
    for (float v : loud.left)
    {
        ASSERT_LE (std::abs (v), ceiling);
        onCeiling += std::abs (v) == ceiling;
    }
    EXPECT_GT (onCeiling, 0);
}

TEST (MainRoad, BelowTheCeilingEveryGainIsOne)
{
    for (int detection : { 0, 1 })
        for (bool ms : { false, true })
        {
            NewProjectAudioProcessor p;
            setRaw (p, "detection", (float) detection);
            setRaw (p, "msMode", ms ? 1.0f : 0.0f);
            p.prepareToPlay (44100.0, 512);
            velmora::test::render (p, 44100, { 512 }, [] (int i)
            {
                // A sine peaking at 0.6 on the left and 0.18 on the right; in both detection
                // modes, and in L/R or M/S, the largest gain reduction must stay exactly 0 dB.
                const float s = 0.6f * (float) std::sin (0.031 * i);
                return std::pair { s, 0.3f * s };
            });
            EXPECT_EQ (p.grMaxSinceResetDb.load(), 0.0f) << detection << ms;
        }
}

TEST (MainRoad, NonFiniteInputComesOutAsSilenceOnEveryPath)
{
    const float bad[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity() };
    // Modes 0 to 3 set bypassMode to that value and call processBlock; mode 4 keeps bypassMode 3
    // and calls processBlockBypassed instead.
    for (int mode = 0; mode < 5; ++mode)
    {
        NewProjectAudioProcessor p;
        setRaw (p, "bypassMode", (float) std::min (mode, 3));
        p.prepareToPlay (44100.0, 128);
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        for (int b = 0; b < 100; ++b)
        {
            for (int i = 0; i < 128; ++i)
            {
                // Blocks 10 to 19 carry NaN and ±infinity in every left sample and in the odd
                // right samples; the other blocks carry noise on the left and silence on the
                // right.
                const bool poisoned = b >= 10 && b < 20;
                buffer.setSample (0, i, poisoned ? bad[(size_t) i % 3] : hashNoise (b * 128 + i, 3.0f));
                buffer.setSample (1, i, poisoned && i % 2 ? bad[(size_t) (i + 1) % 3] : 0.0f);
            }
            mode == 4 ? p.processBlockBypassed (buffer, midi) : p.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 128; ++i)
                    ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << "mode " << mode << " block " << b;
        }
        // The output peak meter must not have taken up a non-finite value either.
        EXPECT_TRUE (std::isfinite (p.outputPeakL.load()));
    }
}

TEST (MainRoad, MidSideSwitchIsSmoothWhateverTheBlockSize)
{
    // The output fades to 0 over 64 samples after the switch (on this steady
    // input a linear fall from its last sample), stays silent while the flushed
    // chain refills, and fades back in over 64 samples: no step anywhere, in 1,
    // 16 or 512-sample blocks. A flush of the delay lines (Lookahead or
    // Oversampling changed) during the fall, the silence or the fade-in starts
    // the fades again from the gain in force and fades in when the signal after
    // it arrives: still no step, to a longer latency or a shorter one.
    struct Flush
    {
        // The parameter to change after the switch, or null for the switch alone.
        const char* id = nullptr;
        float raw = 0.0f;
        int at = 0;   // samples after the switch, or after its latency when fromLatency
        bool fromLatency = false;
    };
    // Blocks of 1, 16 and 512 samples with two oversampling/lookahead pairs; each flush moves to
    // the other pair's value.
    for (int block : { 1, 16, 512 })
        for (auto [os, la, otherOs, otherLa] : { std::tuple { 0, 2, 3, 4 }, std::tuple { 3, 4, 0, 0 } })
            for (const auto& flush : { Flush {},                                                // the switch alone
                                       Flush { "lookahead", (float) otherLa, 20 },              // during the fall
                                       Flush { "oversampling", (float) otherOs, 20 },
                                       Flush { "lookahead", (float) otherLa, -30, true },       // during the silence
                                       Flush { "oversampling", (float) otherOs, -30, true },
                                       Flush { "lookahead", (float) otherLa, 10, true },        // during the fade-in
                                       Flush { "oversampling", (float) otherOs, 10, true } })
            {
                NewProjectAudioProcessor p;
                setRaw (p, "oversampling", (float) os);
                setRaw (p, "lookahead", (float) la);
                p.prepareToPlay (44100.0, 512);
                const auto dc = [] (int) { return std::pair { 0.5f, 0.25f }; };
                // 8192 samples of DC settle the left output at 0.5 before the switch.
                auto before = velmora::test::render (p, 8192, { block }, dc);
                const float last = before.left.back();
                ASSERT_NEAR (last, 0.5f, 0.01f);
                // The latency is read before the switch; with no flush it is where the checked
                // silence ends.
                const int latency = p.getLatencySamples();
                setRaw (p, "msMode", 1.0f);
                // Renders up to the flush point: flush.at samples after the switch, plus the
                // latency when fromLatency is set, so an at of −30 lands 30 samples before the
                // latency ends; with no flush nothing is rendered here.
                auto after = velmora::test::render (p, flush.id != nullptr ? flush.at + (flush.fromLatency ? latency : 0) : 0,
                                                    { block }, dc);
                if (flush.id != nullptr)
                    setRaw (p, flush.id, flush.raw);
                // 4096 more samples are rendered after the flush and appended, so after.left
                // covers the whole stretch from the switch on.
                const auto rest = velmora::test::render (p, 4096, { block }, dc);
                after.left.insert (after.left.end(), rest.left.begin(), rest.left.end());

                const auto label = ::testing::Message() << "block " << block << ", oversampling " << os << ", "
                                                        << (flush.id != nullptr ? flush.id : "no") << " flush at "
                                                        << flush.at << (flush.fromLatency ? " after the latency" : "");
                if (flush.id == nullptr)
                {
                    // Without a flush the first 64 samples fall linearly, with sample i equal to
                    // last·(1 − i/64), half of last at i = 32; after that the output is 0 until
                    // the latency.
                    for (int i = 0; i < 64; ++i)
                        ASSERT_FLOAT_EQ (after.left[(size_t) i], last * ((float) i * -0.015625f + 1.0f)) << label << " i " << i;
                    for (size_t i = 64; i < (size_t) latency; ++i)
                        ASSERT_EQ (after.left[i], 0.0f) << label << " i " << i;
                }
                // The largest step allowed between neighbouring samples is one fade step of 0.5
                // over 64 samples, plus 30%.
                for (size_t i = 1; i < after.left.size(); ++i)
                    // The band-limited onset of the new signal may overshoot a little.
                    ASSERT_LE (std::abs (after.left[i] - after.left[i - 1]), 0.5f / 64.0f * 1.3f) << label << " step at " << i;
                // By the end the output is back at 0.5.
                EXPECT_NEAR (after.left.back(), 0.5f, 0.01f) << label;
            }
}

TEST (MainRoad, EmptyBlocksAreHarmless)
{
    NewProjectAudioProcessor p;
    // bypassMode stays at 2 for all 200 blocks.
    setRaw (p, "bypassMode", 2.0f);
    p.prepareToPlay (44100.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int b = 0; b < 200; ++b)
    {
        // Every third block, starting with the first, has zero samples.
        const int n = b % 3 == 0 ? 0 : 256;
        buffer.setSize (2, n, false, false, true);
        for (int i = 0; i < n; ++i)
            buffer.setSample (0, i, hashNoise (b * 256 + i, 0.5f)), buffer.setSample (1, i, 0.0f);
        // A meter reset is requested only in block 30, which is empty because 30 % 3 == 0, and the
        // request must still be pending after it; every other block sets the flag back to false.
        p.meterResetRequest = b == 30;
        p.processBlock (buffer, midi);
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)));
        if (b == 30)
            EXPECT_TRUE (p.meterResetRequest.load()) << "an empty block leaves a reset pending";
    }
    EXPECT_TRUE (std::isfinite (p.outputPeakL.load()));
}

TEST (MainRoad, AudioThreadAllocatesNothing)
{
    NewProjectAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const auto fill = [&] (int n, int offset)
    {
        buffer.setSize (2, n, false, false, true);
        for (int i = 0; i < n; ++i)
            buffer.setSample (0, i, hashNoise (offset + i, 3.0f)), buffer.setSample (1, i, hashNoise (offset + i + 5, 3.0f));
    };
    fill (512, 0);
    // One block is processed before counting starts.
    p.processBlock (buffer, midi);

    size_t allocations = 0;
    int offset = 0;
    // Sixty steps change every parameter at different rates, so the combinations of settings vary
    // from step to step.
    for (int step = 0; step < 60; ++step)
    {
        // Every setting change on the audio path, including those that flush.
        setRaw (p, "oversampling", (float) (step % 4));
        setRaw (p, "lookahead", (float) (step % 5));
        setRaw (p, "msMode", (float) (step / 7 % 2));
        setRaw (p, "detection", (float) (step / 3 % 2));
        setRaw (p, "character", (float) (step % 5));
        setRaw (p, "bypassMode", (float) (step / 5 % 4));
        setRaw (p, "truePeak", (float) (step / 11 % 2));
        // Block sizes cycle through 512, 1, 64, 0 and 333; this temporary vector is made outside
        // the counted scope.
        const int n = std::vector<int> { 512, 1, 64, 0, 333 }[(size_t) step % 5];
        fill (n, offset);
        offset += n;
        // The counter is created after fill, so the buffer resizing above is not counted; its
        // count is read after the one process call.
        velmora::test::ScopedAllocationCount count;
        // Every ninth step goes through the host's bypass path.
        step % 9 == 0 ? p.processBlockBypassed (buffer, midi) : p.processBlock (buffer, midi);
        allocations += count.count();
    }
    EXPECT_EQ (allocations, 0u);
}
