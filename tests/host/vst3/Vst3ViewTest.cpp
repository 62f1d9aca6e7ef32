// The built VST3's editor view driven through the raw host as Linux hosts
// drive it: the view is attached to the host's X window and the host runs the
// plug-in's events on its own run loop. Hosts that set sizes with onSize
// without putting them through checkSizeConstraint first (Ardour 7.3), hosts
// whose window cannot take the size asked for, and a window closed while a
// request is pending. Needs a display (the test command gives it a virtual
// one); skips without.
#include "RawVst3Host.h"

#include "BundlePaths.h"

#include <pluginterfaces/gui/iplugview.h>

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

// Last: its macros (None, Bool, True, ...) would clash with names above.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

using namespace velmora::test::vst3;

namespace
{
/** The host's side of a view: its frame, which records resize requests and
    answers them with the size its window took (by default the size asked,
    as Ardour does, from inside resizeView), and its run loop, on which the
    plug-in's events run when the test pumps it. */
class HostFrame final : public IPlugFrame, public Linux::IRunLoop
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, IPlugFrame_iid) || FUnknownPrivate::iidEqual (iid, FUnknown_iid))
            *obj = static_cast<IPlugFrame*> (this);
        else if (FUnknownPrivate::iidEqual (iid, Linux::IRunLoop_iid))
            *obj = static_cast<Linux::IRunLoop*> (this);
        else
        {
            *obj = nullptr;
            return kNoInterface;
        }
        return kResultOk;
    }
    // Lives on the test's stack, longer than the view.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* newSize) override
    {
        if (insideHostCall)
            ++askedDuringAHostCall;
        if (answering)
            ++askedWhileAnswering;
        asked.emplace_back (newSize->getWidth(), newSize->getHeight());
        if (asked.size() > kMostAnswered)
            return kResultFalse;   // an exchange that would run for ever: the test host stops it

        ViewRect taken (0, 0, newSize->getWidth(), std::max (newSize->getHeight(), minHeight));
        if (answersLater)
        {
            answers.emplace_back (view, taken);
            return kResultTrue;
        }
        return answer (*view, taken);
    }

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        handlers.emplace_back (handler, fd);
        return kResultTrue;
    }
    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        handlers.erase (std::remove_if (handlers.begin(), handlers.end(), [&] (const auto& h) { return h.first == handler; }),
                        handlers.end());
        return kResultTrue;
    }
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler*, Linux::TimerInterval) override { return kResultFalse; }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler*) override { return kResultFalse; }

    /** Runs the plug-in's events, and the answers the host gives later, for a while. */
    void pump (int milliseconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
        while (std::chrono::steady_clock::now() < end)
        {
            const auto pending = std::exchange (answers, {});
            for (const auto& [view, size] : pending)
                answer (*view, size);

            std::vector<pollfd> fds;
            for (const auto& h : handlers)
                fds.push_back ({ h.second, POLLIN, 0 });
            if (poll (fds.data(), (nfds_t) fds.size(), 5) <= 0)
                continue;
            const auto ready = handlers;   // a handler may unregister while called
            for (std::size_t i = 0; i < fds.size() && i < ready.size(); ++i)
                if ((fds[i].revents & POLLIN) != 0)
                    ready[i].first->onFDIsSet (ready[i].second);
        }
    }

    // How the host's window takes a size: at least this high (a pane with a
    // minimum size, a tiling window manager), answered from inside
    // resizeView or later from the run loop.
    int minHeight = 0;
    bool answersLater = false;

    bool insideHostCall = false;
    int askedDuringAHostCall = 0, askedWhileAnswering = 0;
    std::vector<std::pair<int, int>> asked;

private:
    static constexpr std::size_t kMostAnswered = 1000;

    tresult answer (IPlugView& view, ViewRect size)
    {
        answering = true;
        const auto result = view.onSize (&size);
        answering = false;
        return result;
    }

    bool answering = false;
    std::vector<std::pair<IPlugView*, ViewRect>> answers;
    std::vector<std::pair<Linux::IEventHandler*, Linux::FileDescriptor>> handlers;
};

/** Hosts ignore the X errors a plug-in's window causes (the framework sets
    properties that need a window manager); the default handler would end the
    process. */
int ignoreXError (Display*, XErrorEvent*) { return 0; }

std::pair<int, int> sizeOf (IPlugView& view)
{
    ViewRect r;
    view.getSize (&r);
    return { r.getWidth(), r.getHeight() };
}

/** The host's own window on the display, into which views are attached. */
struct HostWindow
{
    HostWindow() : display (XOpenDisplay (nullptr))
    {
        if (display == nullptr)
            return;
        XSetErrorHandler (ignoreXError);
        parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1700, 900, 0, 0, 0);
        XMapWindow (display, parent);
        XSync (display, 0);
    }

    ~HostWindow()
    {
        if (display == nullptr)
            return;
        XDestroyWindow (display, parent);
        XCloseDisplay (display);
    }

    /** The plug-in's window under the host's (0 when there is not exactly one). */
    Window pluginWindow() const
    {
        Window root = 0, unused = 0, *children = nullptr;
        unsigned int count = 0;
        XQueryTree (display, parent, &root, &unused, &children, &count);
        const auto found = count == 1 ? children[0] : 0;
        if (children != nullptr)
            XFree (children);
        return found;
    }

    std::pair<int, int> pluginWindowSize() const
    {
        XWindowAttributes a {};
        if (const auto w = pluginWindow(); w == 0 || XGetWindowAttributes (display, w, &a) == 0)
            return {};
        return { a.width, a.height };
    }

    Display* const display;
    Window parent = 0;
};

/** An editor view of an instance, attached to the host's window. */
struct OpenView
{
    OpenView (Instance& instance, HostFrame& hostFrame, const HostWindow& window)
        : view (instance.controller->createView (Vst::ViewType::kEditor))
    {
        if (view == nullptr)
            return;
        view->setFrame (&hostFrame);
        attached = view->attached ((void*) window.parent, kPlatformTypeX11EmbedWindowID) == kResultTrue;
    }

    ~OpenView() { close(); }

    /** As a host closes its window: removed, frame dropped, released. */
    void close()
    {
        if (view == nullptr)
            return;
        if (attached)
            view->removed();
        view->setFrame (nullptr);
        view->release();
        view = nullptr;
    }

    IPlugView* view;
    bool attached = false;
};

constexpr double kRatio = 1120.0 / 510.0;
} // namespace

// Whatever size the host sets, the view takes the largest at 1120:510 within
// its limits that fits (to a pixel: the view's constraint check rounds up), and
// when that is not the host's size, the host is asked for it once the host's
// call has returned, and only then. A size at the ratio is taken as it is.
TEST (RawVst3HostView, SizesTheHostSetsWithoutAskingAreKeptAtTheRatioAndTheHostIsAskedToFollow)
{
    const HostWindow window;
    if (window.display == nullptr)
        GTEST_SKIP() << "no display (the test command runs this under xvfb-run)";

    ComponentHandler handler;
    Instance instance (sharedModule (velmora::test::vst3Bundle()), sharedHost(), handler);
    HostFrame frame;
    OpenView open (instance, frame, window);
    ASSERT_TRUE (open.attached);
    auto* view = open.view;
    frame.pump (300);
    EXPECT_EQ (sizeOf (*view), std::make_pair (1120, 510)) << "opens at the design size";

    // While it lays out its own window, a host may size the plug-in's window
    // itself, through sizes it does not keep (Ardour's socket starts at
    // 1 x 1): the view follows and asks the host for nothing.
    const auto pluginWindow = window.pluginWindow();
    ASSERT_NE (pluginWindow, 0u) << "the plug-in's window under the host's";
    frame.asked.clear();
    for (const auto& [w, h] : { std::make_pair (1, 1), std::make_pair (1120, 510) })
    {
        XResizeWindow (window.display, pluginWindow, (unsigned) w, (unsigned) h);
        XSync (window.display, 0);
        frame.pump (150);
    }
    EXPECT_TRUE (frame.asked.empty()) << "asked for " << frame.asked.front().first << " x " << frame.asked.front().second;
    EXPECT_EQ (sizeOf (*view), std::make_pair (1120, 510));

    const std::pair<int, int> hostSizes[] { { 1000, 666 }, { 1300, 466 }, { 900, 410 }, { 1120, 510 }, { 2000, 1000 },
                                            { 500, 200 }, { 1, 1 }, { 1600, 400 }, { 1232, 561 } };
    for (const auto& [w, h] : hostSizes)
    {
        SCOPED_TRACE (std::to_string (w) + " x " + std::to_string (h));
        frame.asked.clear();
        ViewRect size (0, 0, w, h);
        frame.insideHostCall = true;
        view->onSize (&size);
        frame.insideHostCall = false;
        frame.pump (100);

        const auto [keptW, keptH] = sizeOf (*view);
        const auto largestW = std::clamp (std::min ((double) w, h * kRatio), 820.0, 1600.0);
        EXPECT_LE (std::abs (keptW - largestW), 1.0) << "the view is " << keptW << " x " << keptH;
        EXPECT_LE (std::abs (keptH - keptW / kRatio), 1.0) << "the view is " << keptW << " x " << keptH;
        if (std::make_pair (keptW, keptH) == std::make_pair (w, h))
            EXPECT_TRUE (frame.asked.empty()) << "the host's size is kept: nothing to ask";
        else
            EXPECT_EQ (frame.asked, (std::vector<std::pair<int, int>> { { keptW, keptH } })) << "the host is asked once";
    }
    EXPECT_EQ (frame.askedDuringAHostCall, 0) << "the host was asked from inside its own onSize";
    EXPECT_EQ (frame.askedWhileAnswering, 0) << "the host was asked from inside its answer";
}

// A host whose window cannot take the size the view asks for: it keeps its
// window at least 600 px high and answers every request with the size its
// window took, from inside resizeView or later from its run loop. The view
// asks once for the size it would keep, takes the host's answer (the editor
// keeps its proportions inside it, with a margin) and never asks again, not
// when the host lays its window out again at the size it keeps either.
TEST (RawVst3HostView, AHostThatCannotTakeTheSizeAskedForIsAskedOnce)
{
    const HostWindow window;
    if (window.display == nullptr)
        GTEST_SKIP() << "no display (the test command runs this under xvfb-run)";

    for (const bool later : { false, true })
    {
        SCOPED_TRACE (later ? "answers later, from its run loop" : "answers inside resizeView");
        ComponentHandler handler;
        Instance instance (sharedModule (velmora::test::vst3Bundle()), sharedHost(), handler);
        HostFrame frame;
        frame.minHeight = 600;
        frame.answersLater = later;
        OpenView open (instance, frame, window);
        ASSERT_TRUE (open.attached);
        frame.pump (300);
        EXPECT_LE (frame.asked.size(), 2u) << "on opening";

        frame.asked.clear();
        for (const auto& [w, h] : { std::make_pair (1000, 700), std::make_pair (1000, 600) })
        {
            ViewRect size (0, 0, w, h);
            frame.insideHostCall = true;
            open.view->onSize (&size);
            frame.insideHostCall = false;
            frame.pump (500);
        }

        EXPECT_EQ (frame.asked.size(), 1u) << "asked " << frame.asked.size() << " times";
        if (! frame.asked.empty())
        {
            EXPECT_EQ (frame.asked[0].first, 1000);
            EXPECT_LE (std::abs (frame.asked[0].second - 1000 / kRatio), 1.0);
        }
        EXPECT_EQ (frame.askedDuringAHostCall, 0) << "asked from inside the host's onSize";
        EXPECT_EQ (frame.askedWhileAnswering, 0) << "asked from inside the host's answer";

        EXPECT_EQ (window.pluginWindowSize(), std::make_pair (1000, 600)) << "the host's size is taken";
        const auto [w, h] = sizeOf (*open.view);
        EXPECT_GE (w, 999);
        EXPECT_LE (w, 1000);
        EXPECT_LE (std::abs (h - w / kRatio), 1.0) << "the editor is " << w << " x " << h;
    }
}

// A window closed right after a size that makes the view ask the host (in
// Ardour the view asks right after attaching anyway), before the request has
// run: the closed view is let go, and with it the framework's hold on the
// host's run loop, so a latency change made by the audio thread and a
// restore's request reach the host without another window being opened.
TEST (RawVst3HostView, AWindowClosedWithARequestPendingLetsTheHostHearOfLatencyAndRestores)
{
    const HostWindow window;
    if (window.display == nullptr)
        GTEST_SKIP() << "no display (the test command runs this under xvfb-run)";

    std::vector<char> saved;
    {
        ComponentHandler handler;
        Instance source (sharedModule (velmora::test::vst3Bundle()), sharedHost(), handler);
        source.controller->setParamNormalized (source.parameterId (u"Ceiling"), 0.75);
        saved = source.saveState();
    }

    std::atomic<int> latencyChanges { 0 }, valuesChanges { 0 };
    ComponentHandler handler ([&] (int32 flags)
    {
        if ((flags & Vst::kLatencyChanged) != 0)
            ++latencyChanges;
        if ((flags & Vst::kParamValuesChanged) != 0)
            ++valuesChanges;
    });
    Instance instance (sharedModule (velmora::test::vst3Bundle()), sharedHost(), handler);
    instance.setup (48000.0, 512);
    instance.activate();
    handler.quiesce();
    ASSERT_EQ (instance.latency(), 298);
    latencyChanges = valuesChanges = 0;

    HostFrame frame;
    {
        OpenView open (instance, frame, window);
        ASSERT_TRUE (open.attached);
        ViewRect offRatio (0, 0, 1000, 700);
        open.view->onSize (&offRatio);
    }
    const auto askedBeforeClosing = frame.asked.size();

    const auto waitFor = [] (const std::atomic<int>& count)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (3);
        while (count.load() == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        return count.load();
    };

    std::thread audio ([&]
    {
        std::vector<float> l (512, 0.0f), r (512, 0.0f);
        ParameterChanges oversamplingOff (instance.parameterId (u"Oversampling"), 0.0);
        instance.process (l.data(), r.data(), 512, &oversamplingOff);
    });
    audio.join();
    EXPECT_EQ (instance.latency(), 238);
    EXPECT_EQ (waitFor (latencyChanges), 1) << "the latency change never reached the host";

    MemoryStream stream (saved);
    instance.component->setState (&stream);
    stream.seek (0, IBStream::kIBSeekSet, nullptr);
    instance.controller->setComponentState (&stream);
    EXPECT_EQ (waitFor (valuesChanges), 1) << "the restore's request never reached the host";

    EXPECT_EQ (frame.asked.size(), askedBeforeClosing) << "the host was asked after the window closed";
    instance.deactivate();
}
