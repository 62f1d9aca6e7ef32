#include "OfflineUpdateCheck.h"
#include "TemporaryHome.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// The processor's timers and the editor need the message manager.
int main (int argc, char** argv)
{
    // No test may touch the user's real folders.
    const velmora::test::TemporaryHome home;
    if (! home.isValid())
        return 1;

    // As an application the framework installs its own X error handlers: on a
    // virtual display without a window manager (the preset gallery) some
    // window-manager atoms do not exist, and Xlib's default handler would end
    // the run.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        // Windows that stay open past their 45th tick must not reach the
        // network; the update-check tests run in a child process of their own.
        if (std::getenv ("VELMORA_UPDATE_CHECK_CHILD") == nullptr)
            velmora::test::keepUpdateCheckOffline();
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }

    return result;
}
