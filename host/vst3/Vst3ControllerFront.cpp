// The edit controller and editor view a VST3 host talks to: the framework's,
// behind fronts that forward every call and change two things.
//
// Restart requests made inside a state restore. The framework's controller
// asks the host to re-read every parameter (restartComponent) from inside the
// host's own setComponentState call. A host that holds its processing lock
// around that call and takes the same lock in restartComponent waits for
// itself for ever (Ardour 7.3 does when it loads one of its presets). The
// front keeps the requests made while the host is inside setComponentState
// and makes them once that call has returned, from the message thread;
// requests made at any other time (a changed latency, say) pass at once.
//
// Sizes a host sets without asking. A host should put a size through
// checkSizeConstraint before onSize; some do not (Ardour 7.3 calls onSize with
// its window's size). The view then gets the size the check returns, and when
// that differs from the host's, the host is asked to follow (resizeView) once
// its call has returned. Ardour 7.3 also keeps the size the view reports right
// after it is attached as the smallest its window may be while it is open:
// there the view reports its smallest size until the message loop turns, and
// then asks for the size it opened at.
//
// Threads: the host's UI thread for the view, which is the framework's message
// thread once the view is attached; what is deferred runs on the framework's
// message thread.
#include "host/vst3/Vst3ControllerFront.h"

#include <juce_audio_processors/juce_audio_processors.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow")
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <atomic>
#include <mutex>

namespace
{
using namespace Steinberg;

bool is (const TUID a, const TUID b) noexcept { return FUnknownPrivate::iidEqual (a, b); }

bool sameSize (const ViewRect& a, const ViewRect& b) noexcept
{
    return a.getWidth() == b.getWidth() && a.getHeight() == b.getHeight();
}

/** Reference counting for a front that deletes itself. */
#define VELMORA_FRONT_REFCOUNT                                      \
    uint32 PLUGIN_API addRef() override { return ++references; }   \
    uint32 PLUGIN_API release() override                           \
    {                                                               \
        const auto left = --references;                             \
        if (left == 0)                                              \
            delete this;                                            \
        return left;                                                \
    }                                                               \
    std::atomic<uint32> references { 1 };

/** Runs call on the framework's message thread later, holding a reference to
    object until then; false when there is no message loop to run it. */
template <typename Object, typename Call>
bool later (Object& object, Call&& call)
{
    object.addRef();
    if (juce::MessageManager::callAsync ([&object, call = std::forward<Call> (call)]() mutable
                                         {
                                             call();
                                             object.release();
                                         }))
        return true;
    object.release();
    return false;
}

//==============================================================================
/** The host's component handler as the framework's controller sees it. */
class DeferringHandler final : public Vst::IComponentHandler
{
public:
    explicit DeferringHandler (Vst::IComponentHandler* hostHandler) : host (hostHandler) { host->addRef(); }
    ~DeferringHandler() { detach(); }

    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) override
    {
        if (is (interfaceId, Vst::IComponentHandler_iid) || is (interfaceId, FUnknown_iid))
        {
            addRef();
            *obj = static_cast<Vst::IComponentHandler*> (this);
            return kResultOk;
        }
        // The host's other handler interfaces (dirty state, context menus) as they are.
        return withHost ([&] (Vst::IComponentHandler& h) { return h.queryInterface (interfaceId, obj); }, obj);
    }
    VELMORA_FRONT_REFCOUNT

    tresult PLUGIN_API beginEdit (Vst::ParamID id) override { return withHost ([&] (auto& h) { return h.beginEdit (id); }); }
    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue v) override
    {
        return withHost ([&] (auto& h) { return h.performEdit (id, v); });
    }
    tresult PLUGIN_API endEdit (Vst::ParamID id) override { return withHost ([&] (auto& h) { return h.endEdit (id); }); }

    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        if (held.load() > 0)
        {
            kept.fetch_or (flags);
            return kResultOk;
        }
        return withHost ([&] (auto& h) { return h.restartComponent (flags); });
    }

    /** While the host is inside one of its calls, restart requests are kept. */
    void hold() noexcept { ++held; }

    /** The host's call has returned: what was kept goes to the host later. */
    void letGo()
    {
        if (--held > 0 || kept.load() == 0)
            return;
        later (*this, [this]
        {
            if (const auto flags = kept.exchange (0); flags != 0)
                withHost ([&] (auto& h) { return h.restartComponent (flags); });
        });
    }

    /** The host has handed over another handler or none: nothing more reaches this one. */
    void detach()
    {
        const std::lock_guard<std::mutex> lock (hostLock);
        if (host != nullptr)
            host->release();
        host = nullptr;
    }

private:
    template <typename Call>
    tresult withHost (Call&& call, void** clearedOnFailure = nullptr)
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

    std::mutex hostLock;
    Vst::IComponentHandler* host;
    std::atomic<int> held { 0 };
    std::atomic<int32> kept { 0 };
};

//==============================================================================
class ViewFront;

/** The host's frame as the framework's view sees it: a resize request names
    the front, the view the host knows. */
class FrameFront final : public IPlugFrame
{
public:
    FrameFront (IPlugFrame* hostFrame, IPlugView& viewFront) : host (hostFrame), front (viewFront) { host->addRef(); }
    ~FrameFront() { host->release(); }

    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) override
    {
        if (is (interfaceId, IPlugFrame_iid) || is (interfaceId, FUnknown_iid))
        {
            addRef();
            *obj = static_cast<IPlugFrame*> (this);
            return kResultOk;
        }
        return host->queryInterface (interfaceId, obj);   // the host's run loop
    }
    VELMORA_FRONT_REFCOUNT

    tresult PLUGIN_API resizeView (IPlugView*, ViewRect* newSize) override { return host->resizeView (&front, newSize); }

private:
    IPlugFrame* host;
    IPlugView& front;
};

/** The framework's editor view, its sizes kept to what its constraint check allows. */
class ViewFront final : public IPlugView
{
public:
    explicit ViewFront (IPlugView* framework) : inner (framework) {}

    ~ViewFront()
    {
        dropFrame();
        inner->release();
    }

    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) override
    {
        if (is (interfaceId, IPlugView_iid) || is (interfaceId, FUnknown_iid))
        {
            addRef();
            *obj = static_cast<IPlugView*> (this);
            return kResultOk;
        }
        return inner->queryInterface (interfaceId, obj);   // content scaling
    }
    VELMORA_FRONT_REFCOUNT

    tresult PLUGIN_API isPlatformTypeSupported (FIDString type) override { return inner->isPlatformTypeSupported (type); }

    tresult PLUGIN_API attached (void* parent, FIDString type) override
    {
        ViewRect opened;
        reportingSmallest = juce::PluginHostType().isArdour() && inner->getSize (&opened) == kResultTrue;
        const auto result = inner->attached (parent, type);
        isAttached = result == kResultTrue;
        if (isAttached && reportingSmallest)
            askHostLater (opened);
        else
            reportingSmallest = false;
        return result;
    }

    tresult PLUGIN_API removed() override
    {
        isAttached = false;
        reportingSmallest = false;
        return inner->removed();
    }

    tresult PLUGIN_API onWheel (float distance) override { return inner->onWheel (distance); }
    tresult PLUGIN_API onKeyDown (char16 key, int16 keyCode, int16 modifiers) override { return inner->onKeyDown (key, keyCode, modifiers); }
    tresult PLUGIN_API onKeyUp (char16 key, int16 keyCode, int16 modifiers) override { return inner->onKeyUp (key, keyCode, modifiers); }
    tresult PLUGIN_API onFocus (TBool state) override { return inner->onFocus (state); }
    tresult PLUGIN_API canResize() override { return inner->canResize(); }
    tresult PLUGIN_API checkSizeConstraint (ViewRect* rect) override { return inner->checkSizeConstraint (rect); }

    tresult PLUGIN_API getSize (ViewRect* size) override
    {
        if (reportingSmallest && size != nullptr)
        {
            *size = ViewRect (0, 0, 1, 1);
            if (inner->checkSizeConstraint (size) == kResultTrue)
                return kResultTrue;
        }
        return inner->getSize (size);
    }

    tresult PLUGIN_API onSize (ViewRect* newSize) override
    {
        if (newSize == nullptr)
            return inner->onSize (newSize);

        auto allowed = *newSize;
        if (inner->checkSizeConstraint (&allowed) != kResultTrue)
            allowed = *newSize;
        const auto result = inner->onSize (&allowed);
        // While the host is still laying out its window after attaching, the
        // size asked for then stands.
        if (! sameSize (allowed, *newSize) && ! reportingSmallest)
            askHostLater (allowed);
        return result;
    }

    tresult PLUGIN_API setFrame (IPlugFrame* hostFrame) override
    {
        dropFrame();
        if (hostFrame != nullptr)
            frame = new FrameFront (hostFrame, *this);
        return inner->setFrame (frame);
    }

private:
    /** Asks the host for a size once the current call has returned; of
        several asks before then, the last counts. */
    void askHostLater (const ViewRect& size)
    {
        asked = size;
        if (askPending)
            return;
        askPending = later (*this, [this]
        {
            askPending = false;
            reportingSmallest = false;
            if (isAttached && frame != nullptr)
            {
                auto wanted = asked;
                frame->resizeView (this, &wanted);
            }
        });
        if (! askPending)
            reportingSmallest = false;
    }

    void dropFrame()
    {
        if (frame == nullptr)
            return;
        inner->setFrame (nullptr);
        frame->release();
        frame = nullptr;
    }

    IPlugView* inner;
    FrameFront* frame = nullptr;
    bool isAttached = false, reportingSmallest = false, askPending = false;
    ViewRect asked;
};

//==============================================================================
/** The framework's edit controller; the handler and views it hands the host
    go through the fronts above. */
class ControllerFront final : public Vst::IEditController
{
public:
    explicit ControllerFront (Vst::IEditController* framework) : inner (framework) {}

    ~ControllerFront()
    {
        if (handler != nullptr)
        {
            handler->detach();
            handler->release();
        }
        inner->release();
    }

    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) override
    {
        if (is (interfaceId, Vst::IEditController_iid) || is (interfaceId, IPluginBase_iid) || is (interfaceId, FUnknown_iid))
        {
            addRef();
            *obj = static_cast<Vst::IEditController*> (this);
            return kResultOk;
        }
        return inner->queryInterface (interfaceId, obj);   // connection point, MIDI mapping, units, ...
    }
    VELMORA_FRONT_REFCOUNT

    tresult PLUGIN_API initialize (FUnknown* context) override { return inner->initialize (context); }
    tresult PLUGIN_API terminate() override { return inner->terminate(); }

    tresult PLUGIN_API setComponentState (IBStream* state) override
    {
        auto* h = handler;
        if (h != nullptr)
        {
            h->addRef();
            h->hold();
        }
        const auto result = inner->setComponentState (state);
        if (h != nullptr)
        {
            h->letGo();
            h->release();
        }
        return result;
    }

    tresult PLUGIN_API setState (IBStream* state) override { return inner->setState (state); }
    tresult PLUGIN_API getState (IBStream* state) override { return inner->getState (state); }
    int32 PLUGIN_API getParameterCount() override { return inner->getParameterCount(); }
    tresult PLUGIN_API getParameterInfo (int32 index, Vst::ParameterInfo& info) override { return inner->getParameterInfo (index, info); }
    tresult PLUGIN_API getParamStringByValue (Vst::ParamID id, Vst::ParamValue value, Vst::String128 text) override
    {
        return inner->getParamStringByValue (id, value, text);
    }
    tresult PLUGIN_API getParamValueByString (Vst::ParamID id, Vst::TChar* text, Vst::ParamValue& value) override
    {
        return inner->getParamValueByString (id, text, value);
    }
    Vst::ParamValue PLUGIN_API normalizedParamToPlain (Vst::ParamID id, Vst::ParamValue value) override
    {
        return inner->normalizedParamToPlain (id, value);
    }
    Vst::ParamValue PLUGIN_API plainParamToNormalized (Vst::ParamID id, Vst::ParamValue value) override
    {
        return inner->plainParamToNormalized (id, value);
    }
    Vst::ParamValue PLUGIN_API getParamNormalized (Vst::ParamID id) override { return inner->getParamNormalized (id); }
    tresult PLUGIN_API setParamNormalized (Vst::ParamID id, Vst::ParamValue value) override { return inner->setParamNormalized (id, value); }

    tresult PLUGIN_API setComponentHandler (Vst::IComponentHandler* hostHandler) override
    {
        auto* previous = handler;
        handler = hostHandler != nullptr ? new DeferringHandler (hostHandler) : nullptr;
        const auto result = inner->setComponentHandler (handler);   // takes its own reference
        if (previous != nullptr)
        {
            previous->detach();
            previous->release();
        }
        return result;
    }

    IPlugView* PLUGIN_API createView (FIDString name) override
    {
        auto* view = inner->createView (name);
        return view != nullptr ? new ViewFront (view) : nullptr;
    }

private:
    Vst::IEditController* inner;
    DeferringHandler* handler = nullptr;
};
} // namespace

namespace velmora::host
{
tresult createControllerBehindFront (IPluginFactory& framework, FIDString cid, FIDString interfaceId, void** obj)
{
    *obj = nullptr;
    Vst::IEditController* controller = nullptr;
    if (framework.createInstance (cid, Vst::IEditController_iid, (void**) &controller) != kResultOk || controller == nullptr)
        return framework.createInstance (cid, interfaceId, obj);

    auto* front = new ControllerFront (controller);
    const auto result = front->queryInterface (interfaceId, obj);
    front->release();
    return result;
}
} // namespace velmora::host
