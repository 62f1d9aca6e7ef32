// The edit controller and editor view a VST3 host talks to: the framework's,
// behind fronts that forward every call and change three things.
//
// Restart requests made inside a state restore. The framework's controller
// asks the host to re-read every parameter (restartComponent) from inside the
// host's own setComponentState call. Ardour 7.3 holds its processing lock
// around that call when it loads one of its presets and takes the same lock
// in restartComponent, so it waits for itself for ever. In Ardour the front
// keeps those requests back and delivers them once the call has returned
// (host/vst3/Vst3RestartRelay.h); every other host gets them inside the
// call, on its own thread, as the framework makes them.
//
// Sizes a host sets without asking. A host should put a size through
// checkSizeConstraint before onSize; some do not (Ardour 7.3 calls onSize with
// its window's size). The view then gets the size the check returns, and when
// that differs from the host's, the host is asked to follow (resizeView) once
// its call has returned. The host's answer to a request, whether given inside
// resizeView or with its next onSize, is taken as it is: a host whose window
// cannot take the size asked for (a minimum size, a tiling window manager)
// keeps its own, the editor keeps its proportions inside it, and that size is
// never asked for again, so no exchange with the host runs for ever. Ardour
// 7.3 also keeps the size the view reports right after it is attached as the
// smallest its window may be while it is open: there the view reports its
// smallest size until the message loop turns, and then asks for the size it
// opened at.
//
// A deferred request holds no reference to the view: a window closed before
// it runs drops it, and the framework's editor goes with the view, which is
// what lets the framework's own message thread resume (latency changes and
// restore requests reach the host through it once no window is open).
//
// Threads: the host's UI thread for the view, which is the framework's message
// thread once the view is attached; what is deferred runs on the framework's
// message thread.
#include "host/vst3/Vst3ControllerFront.h"
#include "host/vst3/Vst3RestartRelay.h"

#include <juce_audio_processors/juce_audio_processors.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow")
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace
{
using namespace Steinberg;
using velmora::host::vst3::RestartRelay;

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

/** Whether the host is Ardour. The framework goes by the executable's name;
    Ardour's engine also runs under other names (its headless session tool,
    luasession), which give the host's own name, "Ardour". */
bool hostIsArdour (FUnknown* context)
{
    if (juce::PluginHostType().isArdour())
        return true;
    Vst::IHostApplication* application = nullptr;
    if (context == nullptr || context->queryInterface (Vst::IHostApplication::iid, (void**) &application) != kResultOk
        || application == nullptr)
        return false;
    Vst::String128 name {};
    const bool named = application->getName (name) == kResultOk;
    application->release();
    name[127] = 0;
    return named && juce::String (juce::CharPointer_UTF16 (reinterpret_cast<juce::CharPointer_UTF16::CharType*> (name)))
                        .startsWithIgnoreCase ("Ardour");
}

/** Runs a call on the framework's message thread later; false when there is
    no message loop to run it. */
bool onMessageThreadLater (std::function<void()> call)
{
    return juce::MessageManager::callAsync (std::move (call));
}

//==============================================================================
class ViewFront;

/** The host's frame as the framework's view sees it: a resize request names
    the front, the view the host knows, and goes through the front, which
    takes the host's answer. */
class FrameFront final : public IPlugFrame
{
public:
    FrameFront (IPlugFrame* hostFrame, ViewFront& viewFront) : host (hostFrame), front (viewFront) { host->addRef(); }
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

    tresult PLUGIN_API resizeView (IPlugView*, ViewRect* newSize) override;

    IPlugFrame* const host;

private:
    ViewFront& front;
};

/** The framework's editor view, its sizes kept to what its constraint check
    allows, or to what the host answered when it could not take that. */
class ViewFront final : public IPlugView
{
public:
    ViewFront (IPlugView* framework, bool hostIsArdour) : inner (framework), inArdour (hostIsArdour) {}

    ~ViewFront()
    {
        link->store (nullptr);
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
        reportingSmallest = inArdour && inner->getSize (&opened) == kResultTrue;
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
        // What was deferred is dropped, and this view is free to go.
        link->store (nullptr);
        link = std::make_shared<Link> (this);
        isAttached = reportingSmallest = askPending = awaitingAnswer = false;
        toAsk.reset();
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

        // The host's answer to a request of ours or the framework's stands as
        // it is; a size it would not take is not asked for again.
        if (answering > 0 || std::exchange (awaitingAnswer, false))
        {
            answeredInside = answering > 0;
            if (! sameSize (*newSize, requested))
                refused = requested;
            toAsk.reset();
            return inner->onSize (newSize);
        }

        auto allowed = *newSize;
        if (inner->checkSizeConstraint (&allowed) != kResultTrue || sameSize (allowed, *newSize)
            || (refused.has_value() && sameSize (allowed, *refused)))
        {
            toAsk.reset();
            return inner->onSize (newSize);
        }

        const auto result = inner->onSize (&allowed);
        // While the host is still laying out its window after attaching, the
        // size asked for then stands.
        if (! reportingSmallest)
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

    /** Every resize request, the framework's and ours: an onSize from inside
        the host's call, or else the next one, is its answer. */
    tresult askHost (IPlugFrame& host, ViewRect* size)
    {
        if (size == nullptr)
            return host.resizeView (this, size);

        requested = *size;
        answeredInside = awaitingAnswer = false;
        ++answering;
        const auto result = host.resizeView (this, size);
        --answering;
        if (result != kResultTrue)
            refused = requested;
        else if (! answeredInside)
            awaitingAnswer = true;
        return result;
    }

private:
    /** What a deferred call reaches: this view until it is removed or gone. */
    using Link = std::atomic<ViewFront*>;

    /** Asks the host for a size once the current call has returned; of
        several asks before then, the last counts. */
    void askHostLater (const ViewRect& size)
    {
        toAsk = size;
        if (askPending)
            return;
        askPending = onMessageThreadLater ([target = link]
        {
            if (auto* view = target->load())
                view->askNow();
        });
        if (! askPending)
            reportingSmallest = false;
    }

    void askNow()
    {
        askPending = reportingSmallest = false;
        const auto wanted = std::exchange (toAsk, std::nullopt);
        if (wanted.has_value() && isAttached && frame != nullptr && ! (refused.has_value() && sameSize (*wanted, *refused)))
        {
            auto size = *wanted;
            askHost (*frame->host, &size);
        }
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
    const bool inArdour;
    FrameFront* frame = nullptr;
    std::shared_ptr<Link> link = std::make_shared<Link> (this);
    bool isAttached = false, reportingSmallest = false, askPending = false;
    std::optional<ViewRect> toAsk;

    // The exchange with the host over a request.
    ViewRect requested;
    int answering = 0;                 // inside the host's resizeView
    bool answeredInside = false, awaitingAnswer = false;
    std::optional<ViewRect> refused;   // asked for once and not taken
};

tresult PLUGIN_API FrameFront::resizeView (IPlugView*, ViewRect* newSize) { return front.askHost (*host, newSize); }

//==============================================================================
/** The framework's edit controller; the handler and views it hands the host
    go through the fronts above. */
class ControllerFront final : public Vst::IEditController
{
public:
    explicit ControllerFront (Vst::IEditController* framework) : inner (framework) {}

    ~ControllerFront()
    {
        dropHandler();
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

    tresult PLUGIN_API initialize (FUnknown* context) override
    {
        inArdour = hostIsArdour (context);
        return inner->initialize (context);
    }

    tresult PLUGIN_API terminate() override
    {
        // Nothing reaches the host once it has let the controller go.
        if (handler != nullptr)
            handler->detach();
        return inner->terminate();
    }

    tresult PLUGIN_API setComponentState (IBStream* state) override
    {
        if (! inArdour || handler == nullptr)
            return inner->setComponentState (state);

        auto* h = handler;
        h->addRef();
        h->hold();
        const auto result = inner->setComponentState (state);
        h->letGo();
        h->release();
        return result;
    }

    tresult PLUGIN_API setState (IBStream* state) override { return hostCall ([&] { return inner->setState (state); }); }
    tresult PLUGIN_API getState (IBStream* state) override { return hostCall ([&] { return inner->getState (state); }); }
    int32 PLUGIN_API getParameterCount() override { return hostCall ([&] { return inner->getParameterCount(); }); }
    tresult PLUGIN_API getParameterInfo (int32 index, Vst::ParameterInfo& info) override
    {
        return hostCall ([&] { return inner->getParameterInfo (index, info); });
    }
    tresult PLUGIN_API getParamStringByValue (Vst::ParamID id, Vst::ParamValue value, Vst::String128 text) override
    {
        return hostCall ([&] { return inner->getParamStringByValue (id, value, text); });
    }
    tresult PLUGIN_API getParamValueByString (Vst::ParamID id, Vst::TChar* text, Vst::ParamValue& value) override
    {
        return hostCall ([&] { return inner->getParamValueByString (id, text, value); });
    }
    Vst::ParamValue PLUGIN_API normalizedParamToPlain (Vst::ParamID id, Vst::ParamValue value) override
    {
        return hostCall ([&] { return inner->normalizedParamToPlain (id, value); });
    }
    Vst::ParamValue PLUGIN_API plainParamToNormalized (Vst::ParamID id, Vst::ParamValue value) override
    {
        return hostCall ([&] { return inner->plainParamToNormalized (id, value); });
    }
    Vst::ParamValue PLUGIN_API getParamNormalized (Vst::ParamID id) override
    {
        return hostCall ([&] { return inner->getParamNormalized (id); });
    }
    tresult PLUGIN_API setParamNormalized (Vst::ParamID id, Vst::ParamValue value) override
    {
        return hostCall ([&] { return inner->setParamNormalized (id, value); });
    }

    tresult PLUGIN_API setComponentHandler (Vst::IComponentHandler* hostHandler) override
    {
        auto* previous = std::exchange (handler, hostHandler != nullptr ? new RestartRelay (hostHandler, onMessageThreadLater)
                                                                        : nullptr);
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
        auto* view = hostCall ([&] { return inner->createView (name); });
        return view != nullptr ? new ViewFront (view, inArdour) : nullptr;
    }

private:
    /** A call from the host: restart requests kept back whose delivery could
        not be posted go out first. */
    template <typename Call>
    auto hostCall (Call&& call) -> decltype (call())
    {
        if (handler != nullptr)
            handler->deliverLeftOver();
        return call();
    }

    void dropHandler()
    {
        if (handler == nullptr)
            return;
        handler->detach();
        handler->release();
        handler = nullptr;
    }

    Vst::IEditController* inner;
    bool inArdour = juce::PluginHostType().isArdour();
    RestartRelay* handler = nullptr;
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
