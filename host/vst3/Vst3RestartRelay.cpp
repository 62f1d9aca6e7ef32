#include "host/vst3/Vst3RestartRelay.h"

#include <memory>
#include <utility>

namespace velmora::host::vst3
{
using namespace Steinberg;

RestartRelay::RestartRelay (Vst::IComponentHandler* hostHandler, Post postLater)
    : host (hostHandler), post (std::move (postLater))
{
    host->addRef();
}

RestartRelay::~RestartRelay() { detach(); }

tresult PLUGIN_API RestartRelay::queryInterface (const TUID interfaceId, void** obj)
{
    if (FUnknownPrivate::iidEqual (interfaceId, Vst::IComponentHandler::iid) || FUnknownPrivate::iidEqual (interfaceId, FUnknown::iid))
    {
        addRef();
        *obj = static_cast<Vst::IComponentHandler*> (this);
        return kResultOk;
    }
    // The host's other handler interfaces (dirty state, context menus) as they are.
    return withHost ([&] (Vst::IComponentHandler& h) { return h.queryInterface (interfaceId, obj); }, obj);
}

uint32 PLUGIN_API RestartRelay::release()
{
    const auto left = --references;
    if (left == 0)
        delete this;
    return left;
}

tresult PLUGIN_API RestartRelay::beginEdit (Vst::ParamID id)
{
    return withHost ([&] (Vst::IComponentHandler& h) { return h.beginEdit (id); });
}

tresult PLUGIN_API RestartRelay::performEdit (Vst::ParamID id, Vst::ParamValue value)
{
    return withHost ([&] (Vst::IComponentHandler& h) { return h.performEdit (id, value); });
}

tresult PLUGIN_API RestartRelay::endEdit (Vst::ParamID id)
{
    return withHost ([&] (Vst::IComponentHandler& h) { return h.endEdit (id); });
}

tresult PLUGIN_API RestartRelay::restartComponent (int32 flags)
{
    {
        const std::lock_guard<std::mutex> lock (keptLock);
        // While a host call keeps requests, or kept ones are on their way, a
        // new one joins them: each reaches the host once, in order.
        if (held > 0 || posted)
        {
            kept |= flags;
            return kResultOk;
        }
        flags |= std::exchange (kept, 0);   // left over from a failed post
    }
    return toHost (flags);
}

void RestartRelay::hold()
{
    const std::lock_guard<std::mutex> lock (keptLock);
    ++held;
}

void RestartRelay::letGo()
{
    {
        const std::lock_guard<std::mutex> lock (keptLock);
        if (--held > 0 || kept == 0 || posted)
            return;
        posted = true;
    }

    // The posted call keeps this object alive until it has run or been dropped.
    addRef();
    std::shared_ptr<RestartRelay> self (this, [] (RestartRelay* r) { r->release(); });
    if (post ([self] { self->deliverPosted(); }))
        return;

    const std::lock_guard<std::mutex> lock (keptLock);
    posted = false;   // kept for the host's next call, or the next request
}

void RestartRelay::deliverPosted()
{
    int32 flags = 0;
    {
        const std::lock_guard<std::mutex> lock (keptLock);
        posted = false;
        if (held > 0)
            return;   // another restore has begun: its own return posts them
        flags = std::exchange (kept, 0);
    }
    if (flags != 0)
        toHost (flags);
}

void RestartRelay::deliverLeftOver()
{
    int32 flags = 0;
    {
        const std::lock_guard<std::mutex> lock (keptLock);
        if (held > 0 || posted)
            return;
        flags = std::exchange (kept, 0);
    }
    if (flags != 0)
        toHost (flags);
}

void RestartRelay::detach()
{
    {
        const std::lock_guard<std::mutex> lock (keptLock);
        kept = 0;
    }
    const std::lock_guard<std::mutex> lock (hostLock);
    if (host != nullptr)
        host->release();
    host = nullptr;
}

tresult RestartRelay::toHost (int32 flags)
{
    return withHost ([&] (Vst::IComponentHandler& h) { return h.restartComponent (flags); });
}

template <typename Call>
tresult RestartRelay::withHost (Call&& call, void** clearedOnFailure)
{
    Vst::IComponentHandler* h = nullptr;
    {
        const std::lock_guard<std::mutex> lock (hostLock);
        if ((h = host) != nullptr)
            h->addRef();
    }
    if (h == nullptr)
    {
        if (clearedOnFailure != nullptr)
            *clearedOnFailure = nullptr;
        return kNoInterface;
    }
    const auto result = call (*h);   // never under the lock: the host may take locks of its own here
    h->release();
    return result;
}
} // namespace velmora::host::vst3
