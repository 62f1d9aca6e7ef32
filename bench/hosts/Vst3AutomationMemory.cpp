// Heap growth of the built VST3 under host automation, in the raw VST3 host:
// nine parameters get a new value in every block (512 samples at 48 kHz,
// paced at real time), as a host sends automation, while the framework's own
// message thread lets the parameter tree catch up as it does in a host.
// Reported: the growth of the heap in use (glibc's mallinfo2, every thread's
// allocations, plug-in included) over the last three quarters of the run, per
// hour. Real time: two minutes by default.
//
//   build/velmora_vst3_automation_memory [seconds] [bundle]
#define INIT_CLASS_IID
#include "RawVst3Host.h"

#include "AutomationRun.h"
#include "BundlePaths.h"

#include <cmath>
#include <cstdlib>
#include <vector>

using namespace velmora::test::vst3;

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof (argv[1]) : 120.0;
    const std::string bundle = argc > 2 ? argv[2] : velmora::test::vst3Bundle();
    constexpr int block = 512;
    constexpr double rate = 48000.0;

    Module module (bundle);
    HostApplication host;
    ComponentHandler handler;
    {
        Instance plugin (module, host, handler);
        plugin.setup (rate, block);
        plugin.activate();

        ParameterChanges changes;
        for (const auto* title : { u"Input Gain", u"Attack", u"Release", u"Stereo Link", u"Character Mix",
                                   u"M-S Mode", u"Auto Release", u"Detection", u"Lookahead" })
        {
            changes.queues.emplace_back (plugin.parameterId (title), 0.0);
        }

        std::vector<float> left (block), right (block);
        velmora::bench::reportPacedHeapGrowth ("VST3, 9 parameters automated", seconds, rate, block, [&] (double t)
        {
            for (std::size_t k = 0; k < changes.queues.size(); ++k)
                changes.queues[k].points[0].value = velmora::bench::automationEnvelope (t, k);
            for (int i = 0; i < block; ++i)
                left[(std::size_t) i] = right[(std::size_t) i] = 0.1f * (float) std::sin (0.05 * (t * rate + i));

            plugin.process (left.data(), right.data(), block, &changes);
        });
        plugin.deactivate();
    }
    return 0;
}
