#pragma once
// The host's component handler as the framework's edit controller sees it:
// every call goes to the host's handler, and restart requests made while the
// host is inside a state restore can be kept back until that call has
// returned (some hosts hold a lock of their own around setComponentState and
// take the same lock when asked to restart: Ardour 7.3 then waits for itself).
//
// Kept requests are merged and handed to `post`, which runs them later on the
// framework's message thread; should the post fail, they go out at the next
// call the host makes into the controller, or with the next request. Once
// detached (the controller terminated, or another handler set) nothing more
// reaches the host.
//
// Threads: restart requests come from the framework's message thread, hold
// and letGo from the host's thread; one lock guards the kept requests, and
// no call into the host is made under it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/vst/ivsteditcontroller.h>
#pragma GCC diagnostic pop

#include <atomic>
#include <functional>
#include <mutex>

namespace velmora::host::vst3
{
class RestartRelay final : public Steinberg::Vst::IComponentHandler
{
public:
    /** Runs a call later, on the thread that calls into the host's handler
        outside a host call; false when it cannot. */
    using Post = std::function<bool (std::function<void()>)>;

    RestartRelay (Steinberg::Vst::IComponentHandler* hostHandler, Post post);
    ~RestartRelay();

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID interfaceId, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return ++references; }
    Steinberg::uint32 PLUGIN_API release() override;

    Steinberg::tresult PLUGIN_API beginEdit (Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API performEdit (Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API endEdit (Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API restartComponent (Steinberg::int32 flags) override;

    /** The host has entered a call during which requests are kept. */
    void hold();

    /** The host's call is returning: what was kept is posted. */
    void letGo();

    /** The host is calling in: requests whose post failed go out now. */
    void deliverLeftOver();

    /** Nothing more reaches the host's handler; what is kept is dropped. */
    void detach();

private:
    void deliverPosted();
    Steinberg::tresult toHost (Steinberg::int32 flags);

    template <typename Call>
    Steinberg::tresult withHost (Call&& call, void** clearedOnFailure = nullptr);

    std::mutex hostLock;
    Steinberg::Vst::IComponentHandler* host;
    const Post post;

    std::mutex keptLock;
    int held = 0;                   // host calls in progress that keep requests
    Steinberg::int32 kept = 0;      // requests not yet delivered, merged
    bool posted = false;            // a delivery of `kept` is on its way

    std::atomic<Steinberg::uint32> references { 1 };
};
} // namespace velmora::host::vst3
