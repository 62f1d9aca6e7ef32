#pragma once
// Collects every area a window asks to repaint (its own requests and those its
// children pass up), as a screen would, without a screen: the window needs no
// peer. Message thread.
#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora::test
{
class RepaintRecorder
{
public:
    /** Starts recording `window`'s repaint requests; the window is made
        visible, since the framework drops the requests of hidden components. */
    explicit RepaintRecorder (juce::Component& window) : target (window)
    {
        target.setVisible (true);
        auto owned = std::make_unique<Collector> (target);
        collector = owned.get();
        target.setCachedComponentImage (owned.release()); // the window owns it
        take();
    }

    ~RepaintRecorder() { target.setCachedComponentImage (nullptr); }

    /** The areas asked for since the last call, and a fresh start. */
    juce::RectangleList<int> take()
    {
        auto areas = collector->pending;
        collector->pending.clear();
        return areas;
    }

private:
    struct Collector : juce::CachedComponentImage
    {
        explicit Collector (juce::Component& c) : window (c) {}

        // Only the window's parent would draw through this; the window is the top.
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override
        {
            pending.add (window.getLocalBounds());
            return false;
        }
        bool invalidate (const juce::Rectangle<int>& area) override
        {
            pending.add (area.getIntersection (window.getLocalBounds()));
            return false;
        }
        void releaseResources() override {}

        juce::Component& window;
        juce::RectangleList<int> pending;
    };

    juce::Component& target;
    Collector* collector = nullptr;

    JUCE_DECLARE_NON_COPYABLE (RepaintRecorder)
};
} // namespace velmora::test
