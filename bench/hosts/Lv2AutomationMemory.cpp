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

#include "BundlePaths.h"

#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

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
        const long blocks = (long) (seconds * rate / block);
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (block / rate));
        auto due = std::chrono::steady_clock::now();
        std::size_t heapFrom = 0, heapTo = 0;
        std::vector<std::pair<std::string, float>> changes;

        for (long b = 0; b < blocks; ++b)
        {
            const double t = (double) b * block / rate;
            changes.clear();
            for (std::size_t k = 0; k < std::size (automated); ++k)
            {
                const double v = 0.5 + 0.5 * std::sin (t * (0.7 + 0.13 * (double) k));
                changes.emplace_back (automated[k].id, (float) (automated[k].lowest + v * (automated[k].highest - automated[k].lowest)));
            }
            plugin.run (block, 0.1f, 0.1f, changes);

            due += period;
            std::this_thread::sleep_until (due);
            if (b == blocks / 4)
                heapFrom = mallinfo2().uordblks;
        }
        heapTo = mallinfo2().uordblks;

        const double span = 0.75 * seconds;
        const double grown = (double) heapTo - (double) heapFrom;
        std::printf ("LV2, 9 parameters automated: heap %+.0f KiB over the last %.0f s, %.1f MB per hour\n",
                     grown / 1024.0, span, grown / span * 3600.0 / 1.0e6);
    }
    return 0;
}
