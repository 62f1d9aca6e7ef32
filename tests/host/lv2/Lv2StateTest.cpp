// Saved LV2 states handed back to the built plug-in through lilv, as a Linux
// host does when it opens a session: whole, and with the size prefix of the
// state text damaged so that it cannot be right. lilv and the hosts built on
// it are C: an exception thrown inside the plug-in's restore would end the
// host. A damaged prefix must change nothing and leave the plug-in working.
#include "LilvHost.h"

#include "BundlePaths.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velmora::test::lv2;

namespace
{
/** The session's state text with the size prefix of the plug-in's state
    string (the digits before its first dot) replaced. */
std::string withSizePrefix (std::string turtle, const std::string& prefix)
{
    const std::string key = ":StateString> \"";
    const auto start = turtle.find (key);
    if (start == std::string::npos)
        return {};
    const auto from = start + key.size();
    return turtle.replace (from, turtle.find ('.', from) - from, prefix);
}

/** The output peak over eight blocks of a constant input, past the latency. */
float outputPeak (Instance& plugin, float input)
{
    float peak = 0.0f;
    for (int block = 0; block < 8; ++block)
    {
        plugin.run (Instance::kMaxBlock, input, -input);
        for (int ch = 2; ch < 4; ++ch)
            for (float y : plugin.audio[ch])
                peak = std::isfinite (y) ? std::max (peak, std::abs (y)) : INFINITY;
    }
    return peak;
}
} // namespace

TEST (LilvHostState, AbsurdSizePrefixesChangeNothing)
{
    World world (velmora::test::lv2Bundle());

    std::string saved;
    {
        Instance source (world);
        source.run (64, 0.0f, 0.0f, { { "ceiling", -6.0f } });
        saved = source.saveState();
    }
    ASSERT_NE (withSizePrefix (saved, "1"), "") << saved;

    // Whole: the state comes back as it was saved.
    {
        Instance target (world);
        ASSERT_TRUE (target.restoreState (saved));
        EXPECT_EQ (target.saveState(), saved);
    }

    const char* prefixes[] {
        "9223372036854775808",   // 2^63
        "18446744073709551615",  // 2^64 - 1
        "4294967295",            // -1 as a 32-bit number
        "2147483648",            // the lowest 32-bit number
        "-1e39",
        "-1",
        "99999999",              // far more than the text holds
        "0",
        "",
        "1e3",
        " 12",
    };
    Instance target (world);
    const auto before = target.saveState();
    for (const char* prefix : prefixes)
    {
        const auto damaged = withSizePrefix (saved, prefix);
        ASSERT_TRUE (target.restoreState (damaged)) << "lilv reads the text with prefix \"" << prefix << "\"";
        EXPECT_EQ (target.saveState(), before) << "prefix \"" << prefix << "\"";
    }

    // Still working, at the default -1 dB ceiling (an input 6 dB over full scale).
    const auto peak = outputPeak (target, 2.0f);
    EXPECT_GT (peak, 0.5f);
    EXPECT_LE (peak, 0.8913f);

    // And the whole state still restores afterwards.
    ASSERT_TRUE (target.restoreState (saved));
    EXPECT_EQ (target.saveState(), saved);
}
