// The built VST3's editor view driven through the raw host as Ardour 7.3
// drives it on Linux: the view is attached to the host's X window, the host
// runs the plug-in's events on its own run loop, and it sets sizes with onSize
// without putting them through checkSizeConstraint first. Needs a display (the
// test command gives it a virtual one); skips without.
#include "RawVst3Host.h"

#include "BundlePaths.h"

#include <pluginterfaces/gui/iplugview.h>

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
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
    answers them as Ardour does (its window follows and it calls onSize with
    the size asked), and its run loop, on which the plug-in's events run when
    the test pumps it. */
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
        asked.emplace_back (newSize->getWidth(), newSize->getHeight());
        return view->onSize (newSize);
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

    /** Runs the plug-in's events for a while. */
    void pump (int milliseconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
        while (std::chrono::steady_clock::now() < end)
        {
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

    bool insideHostCall = false;
    int askedDuringAHostCall = 0;
    std::vector<std::pair<int, int>> asked;

private:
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
} // namespace

// Whatever size the host sets, the view takes the largest at 1120:510 within
// its limits that fits (to a pixel: the view's constraint check rounds up), and
// when that is not the host's size, the host is asked for it once the host's
// call has returned, and only then. A size at the ratio is taken as it is.
TEST (RawVst3HostView, SizesTheHostSetsWithoutAskingAreKeptAtTheRatioAndTheHostIsAskedToFollow)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        GTEST_SKIP() << "no display (the test command runs this under xvfb-run)";
    XSetErrorHandler (ignoreXError);
    const auto parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1700, 900, 0, 0, 0);
    XMapWindow (display, parent);
    XSync (display, 0);

    {
        ComponentHandler handler;
        Instance instance (sharedModule (velmora::test::vst3Bundle()), sharedHost(), handler);
        auto* view = instance.controller->createView (Vst::ViewType::kEditor);
        ASSERT_NE (view, nullptr);
        HostFrame frame;
        view->setFrame (&frame);
        ASSERT_EQ (view->attached ((void*) parent, kPlatformTypeX11EmbedWindowID), kResultTrue);
        frame.pump (300);
        EXPECT_EQ (sizeOf (*view), std::make_pair (1120, 510)) << "opens at the design size";

        // While it lays out its own window, a host may size the plug-in's
        // window itself, through sizes it does not keep (Ardour's socket
        // starts at 1 x 1): the view follows and asks the host for nothing.
        Window root = 0, unused = 0, *children = nullptr;
        unsigned int count = 0;
        XQueryTree (display, parent, &root, &unused, &children, &count);
        ASSERT_EQ (count, 1u) << "the plug-in's window under the host's";
        const auto pluginWindow = children[0];
        XFree (children);
        frame.asked.clear();
        for (const auto& [w, h] : { std::make_pair (1, 1), std::make_pair (1120, 510) })
        {
            XResizeWindow (display, pluginWindow, (unsigned) w, (unsigned) h);
            XSync (display, 0);
            frame.pump (150);
        }
        EXPECT_TRUE (frame.asked.empty()) << "asked for " << frame.asked.front().first << " x " << frame.asked.front().second;
        EXPECT_EQ (sizeOf (*view), std::make_pair (1120, 510));

        constexpr double ratio = 1120.0 / 510.0;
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
            const auto largestW = std::clamp (std::min ((double) w, h * ratio), 820.0, 1600.0);
            EXPECT_LE (std::abs (keptW - largestW), 1.0) << "the view is " << keptW << " x " << keptH;
            EXPECT_LE (std::abs (keptH - keptW / ratio), 1.0) << "the view is " << keptW << " x " << keptH;
            if (std::make_pair (keptW, keptH) == std::make_pair (w, h))
                EXPECT_TRUE (frame.asked.empty()) << "the host's size is kept: nothing to ask";
            else
                EXPECT_EQ (frame.asked, (std::vector<std::pair<int, int>> { { keptW, keptH } })) << "the host is asked once";
        }
        EXPECT_EQ (frame.askedDuringAHostCall, 0) << "the host was asked from inside its own onSize";

        view->removed();
        view->setFrame (nullptr);
        view->release();
    }
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
}
