#pragma once
// Helpers for tests that drive the plug-in window headless. Message thread only.
#include "ProcessorTestUtils.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora::test
{
/** A click as the framework delivers it (asynchronously in JUCE 7): the
    button toggles first when it toggles on click, then its action runs. */
inline void click (juce::Button& b)
{
    struct Clicked : juce::Button::Listener
    {
        void buttonClicked (juce::Button*) override { done = true; }
        bool done = false;
    } clicked;
    b.addListener (&clicked); // told after the click action has run
    b.triggerClick();
    EXPECT_TRUE (pumpUntil ([&] { return clicked.done; })) << b.getButtonText();
    b.removeListener (&clicked);
}
} // namespace velmora::test
