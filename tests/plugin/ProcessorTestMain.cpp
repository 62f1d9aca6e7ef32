#include "OfflineUpdateCheck.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>

// The processor's timers and the editor need the message manager.
int main (int argc, char** argv)
{
    // No test may touch the user's real folders: the home folder, and with it
    // the Music folder the preset store uses, point into a fresh temporary
    // folder before the framework computes any of them.
    const char* tmp = std::getenv ("TMPDIR");
    std::string pattern = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/velmora-tests-XXXXXX";
    if (mkdtemp (pattern.data()) == nullptr)
        return 1;
    setenv ("HOME", pattern.c_str(), 1);
    setenv ("XDG_MUSIC_DIR", (pattern + "/Music").c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (pattern + "/.config").c_str(), 1);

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

    juce::File (pattern).deleteRecursively();
    return result;
}
