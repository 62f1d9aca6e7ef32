// Heap growth of the built LV2 under host automation, in a lilv host: nine
// parameters get a new value in every block (a patch:Set for each on the
// control port; 512 samples at 48 kHz, paced at real time), while the
// framework's own message thread lets the parameter tree catch up as it does
// in a host. Reported: the growth of the heap in use (glibc's mallinfo2, every
// thread's allocations, plug-in included) over the last three quarters of the
// run, per hour. Real time: two minutes by default.
//
//   build/velmora_lv2_automation_memory [seconds] [bundle]
#include "LilvHost.h"

#include "AutomationRun.h"
#include "BundlePaths.h"

#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

using namespace velmora::test::lv2;

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof (argv[1]) : 120.0;
    const std::string bundle = argc > 2 ? argv[2] : velmora::test::lv2Bundle();
    constexpr int block = Instance::kMaxBlock;
    constexpr double rate = 48000.0;

    struct Automated
    {
        const char* id;
        float lowest, highest;   // raw values, as patch:Set carries them
    };
    const Automated automated[] { { "inputGain", -24, 24 }, { "attack", 0.1f, 10 }, { "release", 10, 1000 },
                                  { "stereoLink", 0, 100 }, { "characterMix", 0, 100 }, { "msMode", 0, 1 },
                                  { "autoRelease", 0, 1 }, { "detection", 0, 1 }, { "lookahead", 0, 4 } };

    World world (bundle);
    {
        Instance plugin (world, rate);
        std::vector<std::pair<std::string, float>> changes;
        velmora::bench::reportPacedHeapGrowth ("LV2, 9 parameters automated", seconds, rate, block, [&] (double t)
        {
            changes.clear();
            for (std::size_t k = 0; k < std::size (automated); ++k)
            {
                const double v = velmora::bench::automationEnvelope (t, k);
                changes.emplace_back (automated[k].id, (float) (automated[k].lowest + v * (automated[k].highest - automated[k].lowest)));
            }
            plugin.run (block, 0.1f, 0.1f, changes);
        });
    }
    return 0;
}
