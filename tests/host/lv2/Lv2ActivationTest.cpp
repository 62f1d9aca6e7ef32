// The built LV2 bundle hosted through lilv, as Ardour, Carla or jalv host it:
// parameters sent as patch:Set messages on the control port, audio rendered
// block by block, and the host's deactivate and activate between two renders
// (Ardour does that before every export). Every render of the same audio must
// then be the same to the bit, and the re-activation must allocate nothing.
#include "AllocationCounter.h"
#include "BundlePaths.h"
#include "LilvHost.h"
#include "LoudProgramme.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace velmora::test::lv2;

namespace
{
/** Plays `length` samples of the test programme from `start` in blocks of
    random sizes, and returns both output channels one after the other. */
std::vector<float> render (Instance& plugin, int start, int length, std::uint32_t blockSeed)
{
    std::mt19937 sizes (blockSeed);
    std::vector<float> left, right;
    for (int done = 0; done < length;)
    {
        const int n = std::min (1 + (int) (sizes() % Instance::kMaxBlock), length - done);
        for (int i = 0; i < n; ++i)
            std::tie (plugin.audio[0][(size_t) i], plugin.audio[1][(size_t) i]) = velmora::test::loudProgramme (start + done + i);
        plugin.process (n);
        left.insert (left.end(), plugin.audio[2].begin(), plugin.audio[2].begin() + n);
        right.insert (right.end(), plugin.audio[3].begin(), plugin.audio[3].begin() + n);
        done += n;
    }
    left.insert (left.end(), right.begin(), right.end());
    return left;
}
} // namespace

// Each setting leaves something behind at the end of a render that a new one
// must not hear: the limiter's envelopes and release average, the character
// stage, the oversamplers' filters, the delay lines, the smoothers.
TEST (Lv2Host, DeactivateAndActivateMakeTheNextRenderTheSame)
{
    World world (velmora::test::lv2Bundle());

    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, float>> settings;
    };
    const Case cases[] {
        { "defaults", {} },
        { "8x, Warm, 10 ms, M/S", { { "oversampling", 3.0f }, { "character", 2.0f }, { "lookahead", 4.0f }, { "msMode", 1.0f } } },
        { "RMS, slow fixed release, +9 dB", { { "detection", 1.0f }, { "autoRelease", 0.0f }, { "release", 900.0f }, { "inputGain", 9.0f } } },
        { "Delta, Vintage at 2x", { { "bypassMode", 3.0f }, { "character", 4.0f }, { "oversampling", 1.0f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        velmora::test::ScopedAllocationCount creation;
        Instance host (world);
        ASSERT_GT (creation.count(), 0u) << "the counter sees the plug-in's allocations";
        host.process (0, c.settings);

        host.deactivate();
        host.activate();
        const auto first = render (host, 0, 60000, 11);
        const float latency = host.latency;

        std::size_t allocations = 0;
        {
            velmora::test::ScopedAllocationCount count;
            host.deactivate();
            host.activate();
            allocations = count.count();
        }
        EXPECT_EQ (allocations, 0u) << "a re-activation at the same rate and block size allocates nothing";

        const auto second = render (host, 0, 60000, 11);
        EXPECT_EQ (host.latency, latency);
        ASSERT_EQ (first.size(), second.size());
        std::size_t differing = 0, firstDifference = first.size();
        for (std::size_t i = 0; i < first.size(); ++i)
            if (first[i] != second[i] && differing++ == 0)
                firstDifference = i;
        EXPECT_EQ (differing, 0u) << "first difference at sample " << firstDifference % 60000
                                  << (firstDifference >= 60000 ? " (right)" : " (left)");
    }
}
