// A preset load heard through the processor: the output fades to exact
// silence, the change happens there, and it fades back with no click.
#include <gtest/gtest.h>

#include "PresetTestSupport.h"

#include <cmath>

using namespace velmora::test;

namespace
{
// Uses the folder fixture, so presets can be written into a folder and loaded from there.
struct LoadRender : PresetFolderTest {};

/** Largest sample-to-sample step of a stretch of a channel. */
float largestStep (const std::vector<float>& x, size_t from, size_t to)
{
    // The loop starts at index 1 or later so that x[i - 1] stays in range; a stretch shorter than
    // two samples gives 0.
    float step = 0.0f;
    for (size_t i = std::max<size_t> (from, 1); i < to; ++i)
        step = std::max (step, std::abs (x[i] - x[i - 1]));
    return step;
}
} // namespace

TEST_F (LoadRender, LoadsFadeToSilenceAndBackWithoutAClick)
{
    // Presets that change what flushes the chain (oversampling, lookahead), the
    // character and the levels, in both directions.
    const juce::String heavy = "<PARAMETERS><PARAM id=\"oversampling\" value=\"3\"/><PARAM id=\"lookahead\" value=\"4\"/>"
                               "<PARAM id=\"character\" value=\"4\"/><PARAM id=\"characterMix\" value=\"100\"/>"
                               "<PARAM id=\"ceiling\" value=\"-3\"/><PARAM id=\"inputGain\" value=\"4\"/></PARAMETERS>";
    const juce::String light = "<PARAMETERS><PARAM id=\"oversampling\" value=\"0\"/><PARAM id=\"lookahead\" value=\"0\"/>"
                               "<PARAM id=\"character\" value=\"0\"/><PARAM id=\"truePeak\" value=\"0\"/></PARAMETERS>";
    const auto heavyFile = write ("Heavy", heavy);
    const auto lightFile = write ("Light", light);

    // The passes run heavy, light, heavy. Each pass uses a fresh rig, so each load starts from the
    // defaults, apart from the oversampling set just below.
    for (const auto& file : { heavyFile, lightFile, heavyFile })
    {
        SCOPED_TRACE (file.getFileName());
        PresetRig rig;
        // The light pass starts at oversampling 3, the highest choice, so its load moves
        // oversampling all the way down to 0.
        if (file == lightFile)
            setRaw (rig.p, "oversampling", 3.0f);

        // A loud programme: two partials well over the ceiling.
        constexpr double fs = 44100.0;
        long long t = 0;
        std::vector<float> left, right;
        size_t requestedAt = 0;
        bool requested = false, pendingSeen = false;
        size_t settledAt = 0;

        // 400 blocks of 512 samples is about 4.6 s at 44100 Hz. The load is requested after block
        // 150, so requestedAt is 151 × 512 = 77312, which leaves a full second of programme before
        // it.
        for (int block = 0; block < 400; ++block)
        {
            for (int i = 0; i < 512; ++i, ++t)
            {
                const auto phase = 2.0 * juce::MathConstants<double>::pi * (double) t / fs;
                const auto x = (float) (0.9 * std::sin (220.0 * phase) + 0.6 * std::sin (1700.0 * phase + 0.3));
                rig.buffer.setSample (0, i, x);
                rig.buffer.setSample (1, i, 0.8f * x);
            }
            rig.p.processBlock (rig.buffer, rig.midi);
            for (int i = 0; i < 512; ++i)
            {
                left.push_back (rig.buffer.getSample (0, i));
                right.push_back (rig.buffer.getSample (1, i));
            }

            if (block == 150)
            {
                PresetStripComponent::Entry entry;
                entry.kind = PresetKind::user;
                entry.userName = file.getFileNameWithoutExtension();
                entry.file = file;
                rig.strip.loadEntry (entry);
                ASSERT_TRUE (rig.p.isStateChangePending());
                requested = true;
                requestedAt = left.size();
            }

            // Gives the message thread 1 ms after each block, the way a host would run it between
            // audio callbacks.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

            if (requested && rig.p.isStateChangePending())
                pendingSeen = true;
            // settledAt is the sample count at the first block end where the change is no longer
            // pending, after it has once been seen pending.
            if (requested && pendingSeen && settledAt == 0 && ! rig.p.isStateChangePending())
                settledAt = left.size();
        }

        ASSERT_NE (settledAt, 0u) << "the load completed";
        EXPECT_EQ (rig.strip.nameButton.getButtonText(), file.getFileNameWithoutExtension());
        const auto latency = (size_t) rig.p.getLatencySamples();

        for (const auto* channel : { &left, &right })
        {
            const auto& x = *channel;
            // Exact silence while the change happened.
            size_t longestSilence = 0, run = 0;
            // The window runs from the request to 2048 samples past settling; at least one run of
            // 512 zeros, a whole block, must fall inside it.
            for (size_t i = requestedAt; i < settledAt + 2048; ++i)
            {
                run = x[i] == 0.0f ? run + 1 : 0;
                longestSilence = std::max (longestSilence, run);
            }
            EXPECT_GE (longestSilence, 512u);

            // The programme's own steps, before the load and once the new
            // settings have settled after it.
            const float before = largestStep (x, requestedAt - 44100, requestedAt);
            // Reference steps are taken from half a second past settling plus latency; the steps
            // during the change may exceed the larger reference by at most 1%.
            const float after = largestStep (x, settledAt + latency + 22050, x.size());
            const float during = largestStep (x, requestedAt, settledAt + latency + 22050);
            EXPECT_LE (during, 1.01f * std::max (before, after)) << "before " << before << ", after " << after;
        }
    }
}
