// The VST3 controller's relay of restart requests (host/vst3/Vst3RestartRelay.h),
// on its own: requests kept while a host call holds them reach the host once
// that call has returned, each once, merged where they meet; none is lost when
// the delivery cannot be posted or when a request races the end of the hold;
// none reaches a host that has been let go.
#include "host/vst3/Vst3RestartRelay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;
using velmora::host::vst3::RestartRelay;

namespace
{
/** The host's handler: what reached it, in order. */
class HostHandler final : public Vst::IComponentHandler
{
public:
    tresult PLUGIN_API queryInterface (const TUID, void** obj) override { *obj = nullptr; return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        const std::lock_guard<std::mutex> lock (m);
        received.push_back (flags);
        return kResultOk;
    }

    std::vector<int32> take()
    {
        const std::lock_guard<std::mutex> lock (m);
        return std::exchange (received, {});
    }

private:
    std::mutex m;
    std::vector<int32> received;
};

/** The message loop the relay posts to: it runs what was posted when told,
    or refuses every post. */
struct MessageLoop
{
    bool refuses = false;
    std::mutex m;
    std::deque<std::function<void()>> queue;

    RestartRelay::Post poster()
    {
        return [this] (std::function<void()> call)
        {
            if (refuses)
                return false;
            const std::lock_guard<std::mutex> lock (m);
            queue.push_back (std::move (call));
            return true;
        };
    }

    void run()
    {
        for (;;)
        {
            std::function<void()> call;
            {
                const std::lock_guard<std::mutex> lock (m);
                if (queue.empty())
                    return;
                call = std::move (queue.front());
                queue.pop_front();
            }
            call();
        }
    }
};

constexpr int32 kValues = Vst::kParamValuesChanged, kLatency = Vst::kLatencyChanged;
} // namespace

TEST (RestartRelay, KeptRequestsReachTheHostOnceEachWhenItCanTakeThem)
{
    struct Row
    {
        const char* what;
        bool postRefused;
        std::function<void (RestartRelay&, MessageLoop&, HostHandler&)> steps;
        std::vector<int32> reached;
    };
    const Row rows[] {
        { "not held: at once", false, [] (RestartRelay& r, MessageLoop&, HostHandler&) { r.restartComponent (kLatency); },
          { kLatency } },
        { "held: after the call, from the message loop", false,
          [] (RestartRelay& r, MessageLoop& loop, HostHandler& host)
          {
              r.hold();
              r.restartComponent (kValues);
              r.letGo();
              EXPECT_TRUE (host.take().empty()) << "before the message loop ran";
              loop.run();
          },
          { kValues } },
        { "a request while the delivery is on its way joins it", false,
          [] (RestartRelay& r, MessageLoop& loop, HostHandler&)
          {
              r.hold();
              r.restartComponent (kValues);
              r.letGo();
              r.restartComponent (kLatency);
              loop.run();
          },
          { kValues | kLatency } },
        { "another restore before the delivery runs: after that one", false,
          [] (RestartRelay& r, MessageLoop& loop, HostHandler& host)
          {
              r.hold();
              r.restartComponent (kValues);
              r.letGo();
              r.hold();
              loop.run();
              EXPECT_TRUE (host.take().empty()) << "inside the second call";
              r.restartComponent (kLatency);
              r.letGo();
              loop.run();
          },
          { kValues | kLatency } },
        { "post refused: at the host's next call", true,
          [] (RestartRelay& r, MessageLoop&, HostHandler& host)
          {
              r.hold();
              r.restartComponent (kValues);
              r.letGo();
              EXPECT_TRUE (host.take().empty()) << "inside the host's call";
              r.deliverLeftOver();
              r.deliverLeftOver();
          },
          { kValues } },
        { "post refused: with the next request", true,
          [] (RestartRelay& r, MessageLoop&, HostHandler&)
          {
              r.hold();
              r.restartComponent (kValues);
              r.letGo();
              r.restartComponent (kLatency);
              r.deliverLeftOver();
          },
          { kValues | kLatency } },
        { "let go before the delivery runs: dropped", false,
          [] (RestartRelay& r, MessageLoop& loop, HostHandler&)
          {
              r.hold();
              r.restartComponent (kValues);
              r.letGo();
              r.detach();
              loop.run();
              r.restartComponent (kLatency);
              r.deliverLeftOver();
          },
          {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        HostHandler host;
        MessageLoop loop;
        loop.refuses = row.postRefused;
        auto* relay = new RestartRelay (&host, loop.poster());
        row.steps (*relay, loop, host);
        loop.run();
        EXPECT_EQ (host.take(), row.reached);
        relay->release();
        loop.run();   // what was posted keeps the relay alive until it has run
    }
}

// A request from the message thread that meets the end of the host's call:
// every one reaches the host, none waits for the next restore.
TEST (RestartRelay, NoRequestIsLostWhenItMeetsTheEndOfTheHostsCall)
{
    HostHandler host;
    MessageLoop loop;
    auto* relay = new RestartRelay (&host, loop.poster());
    int lost = 0;
    for (int round = 0; round < 3000 && lost < 5; ++round)
    {
        relay->hold();
        std::atomic<int> ready { 0 };
        std::thread messageThread ([&]
        {
            ++ready;
            while (ready.load() < 2) {}
            relay->restartComponent (kLatency);
        });
        ++ready;
        while (ready.load() < 2) {}
        relay->letGo();
        messageThread.join();
        loop.run();
        const auto reached = host.take();
        if (reached != std::vector<int32> { kLatency })
        {
            ++lost;
            ADD_FAILURE() << "round " << round << ": " << reached.size() << " deliveries";
        }
    }
    relay->release();
}
