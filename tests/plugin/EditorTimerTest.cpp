// The window's tick over a real processor, headless, calling the timer's
// callback directly: the update check's start and polling (in a process of its
// own, as the service is one per process), a host restore followed, the meter
// step's reads and exchanges, and the controls that mirror the engine.
#include "LoopbackHttpServer.h"
#include "ProcessorTestUtils.h"
#include "editor/PluginEditor.h"

#include <gtest/gtest.h>

#include <cstdlib>

using velmora::test::setRaw;

namespace
{
// Casts createEditor's result to the concrete editor so the tests can reach its members; the
// unique_ptr deletes the window when it leaves scope, which is how a test closes a window.
std::unique_ptr<NewProjectAudioProcessorEditor> openEditor (NewProjectAudioProcessor& p)
{
    return std::unique_ptr<NewProjectAudioProcessorEditor> (
        dynamic_cast<NewProjectAudioProcessorEditor*> (p.createEditor()));
}

// Calls timerCallback directly, once per requested tick, so each call stands for one timer period
// without a running message loop; a count of 0 or less calls nothing.
void tick (NewProjectAudioProcessorEditor& e, int times = 1)
{
    for (int i = 0; i < times; ++i)
        e.timerCallback();
}

/** Runs the tests of `filter` in a fresh process of this binary, which keeps
    its update service to itself. */
void runInChildProcess (const char* filter)
{
    // The child is this same test executable, found through its own path.
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    juce::ChildProcess child;
    // env sets the child-only variable before running the binary, so the child test runs instead
    // of skipping, and the filter limits it to the one named test; a failed start fails this test
    // and returns at once.
    ASSERT_TRUE (child.start (juce::StringArray { "/usr/bin/env", "VELMORA_UPDATE_CHECK_CHILD=1", self,
                                                  juce::String ("--gtest_filter=") + filter }));
    // All output is read before waiting, so the child's gtest report is at hand for the failure
    // messages below.
    const auto output = child.readAllProcessOutput();
    // The child gets up to 120 seconds to finish.
    ASSERT_TRUE (child.waitForProcessToFinish (120000)) << output;
    EXPECT_EQ (child.getExitCode(), 0u) << output;
    // Exit code 0 would also come from a skipped child test, so the report must also say that
    // exactly one test passed.
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
}

// Polls every 5 ms until the service is in the wanted state and its thread has stopped, so the
// state is final; returns false once the sleeps add up to more than 30000 ms.
bool waitForState (QuillmarUpdate::Service& service, int state)
{
    for (int waited = 0; service.state.load() != state || service.isThreadRunning(); waited += 5)
    {
        if (waited > 30000)
            return false;
        juce::Thread::sleep (5);
    }
    return true;
}
} // namespace

//==============================================================================
TEST (EditorUpdateCheck, StartsOnTheFortyFifthTickOncePerProcess)
{
    // The check runs in a child process because the service is one per process, and this process's
    // service already holds the test main's configuration.
    runInChildProcess ("EditorUpdateCheckChild.WindowsOfOneProcess");
}

TEST (EditorUpdateCheckChild, WindowsOfOneProcess)
{
    // Without the variable that runInChildProcess sets, the test is skipped: in an ordinary run
    // the process's service was already claimed with another configuration.
    if (std::getenv ("VELMORA_UPDATE_CHECK_CHILD") == nullptr)
        GTEST_SKIP() << "run by EditorUpdateCheck.StartsOnTheFortyFifthTickOncePerProcess";

    using velmora::test::LoopbackHttpServer;
    // Every request to the loopback server gets the same answer; its 1.2.0 is newer than the
    // build's 1.1.4 checked below, so a finished check ends in updateAvailable.
    LoopbackHttpServer server ([] (LoopbackHttpServer::Connection& c)
                               { c.respond (R"({"product":"velmora","latestStable":"1.2.0"})"); });
    // The process's one service for the product keeps the first configuration
    // it is asked with: the loopback server's.
    auto* service = QuillmarUpdate::serviceFor (
        { "velmora", server.url(), "https://updates.test/velmora.html", JucePlugin_VersionString });
    NewProjectAudioProcessor processor;

    {
        // This window is destroyed at the end of the block after 44 ticks, one short of the start.
        auto closedEarly = openEditor (processor);
        tick (*closedEarly, 44);
        EXPECT_FALSE (closedEarly->updateCheckStarted);
    }
    // The state is still idle once the first window is gone, so its ticks were not carried over to
    // the process.
    EXPECT_EQ (service->state.load(), QuillmarUpdate::idle) << "a window closed before its 45th tick starts nothing";

    auto window = openEditor (processor);
    tick (*window, 44);
    // The second window's 44 ticks count from 0 again, so the service is still idle.
    EXPECT_EQ (service->state.load(), QuillmarUpdate::idle) << "each window counts from 0";
    EXPECT_EQ (window->updateTickCount, 44);
    // The 50 ms pause gives any stray request time to reach the server before the requests are
    // counted.
    juce::Thread::sleep (50);
    EXPECT_EQ (server.requests(), 0);

    // The 45th tick starts the check.
    tick (*window);
    EXPECT_TRUE (window->updateCheckStarted);
    EXPECT_EQ (window->updateTickCount, 45);
    EXPECT_NE (service->state.load(), QuillmarUpdate::idle) << "started on the 45th tick";
    // Waits up to about 30 seconds for the background check to finish with a newer version found;
    // the window has not ticked since, so its badge is still hidden.
    ASSERT_TRUE (waitForState (*service, QuillmarUpdate::updateAvailable));
    EXPECT_FALSE (window->updateBadge.isVisible()) << "seen at the next tick";

    // The card is open when the newer version becomes known: its link shows at once.
    window->aboutOverlay.shown = true;
    // This tick reads the finished result.
    tick (*window);
    EXPECT_EQ (window->latestVersion, "1.2.0");
    EXPECT_TRUE (window->updateBadge.isVisible());
    EXPECT_TRUE (window->updateBadge.isEnabled());
    EXPECT_TRUE (window->updateLink.isVisible());
    EXPECT_EQ (window->updateTickCount, 45) << "the count stops once the check was started";

    // A second window shows the known version on its first tick and never
    // starts a second check; the card is closed, so its link stays hidden.
    auto second = openEditor (processor);
    // On its first tick the new window reads the result the service already holds, although its
    // own count is only 1.
    tick (*second);
    EXPECT_EQ (second->latestVersion, "1.2.0");
    EXPECT_TRUE (second->updateBadge.isVisible());
    EXPECT_FALSE (second->updateLink.isVisible());
    // Sixty more ticks take this window past 45 and set updateCheckStarted, yet the server still
    // sees only the first window's request and the state stays updateAvailable.
    tick (*second, 60);
    EXPECT_TRUE (second->updateCheckStarted);
    // The pause gives a second request time to arrive, if one were sent.
    juce::Thread::sleep (100);
    EXPECT_EQ (server.requests(), 1);
    EXPECT_EQ (service->state.load(), QuillmarUpdate::updateAvailable);
}

TEST (EditorUpdateCheck, AnIncompleteConfigurationIsMarkedFailedOnTheFortyFifthTick)
{
    // The test process claims the service with a configuration without
    // addresses (the test main), as a product built without an update host would.
    auto* service = QuillmarUpdate::serviceFor (QuillmarUpdate::velmoraConfig());
    // The first serviceFor call in a process fixes the configuration, so this call returns
    // whatever the test main set; if that configuration has a feed address, this case cannot be
    // shown here and the test is skipped.
    if (service->config.feedUrl.isNotEmpty())
        GTEST_SKIP() << "the process's service has addresses";
    NewProjectAudioProcessor processor;
    auto window = openEditor (processor);
    // After 45 ticks the check has been attempted; with no feed address the state is failed and no
    // thread is left running.
    tick (*window, 45);
    EXPECT_EQ (service->state.load(), QuillmarUpdate::failed);
    EXPECT_FALSE (service->isThreadRunning());
    // Later ticks read the failed state, and they leave the version empty and the badge hidden.
    tick (*window, 3);
    EXPECT_TRUE (window->latestVersion.isEmpty());
    EXPECT_FALSE (window->updateBadge.isVisible());
}

TEST (EditorUpdateCheck, ConfigurationIsTheProductsWithTheBuildsVersion)
{
    NewProjectAudioProcessor processor;
    auto window = openEditor (processor);
    // makeUpdateConfig builds the configuration that the window asks the service with; calling it
    // here leaves the process's service untouched.
    const auto config = window->makeUpdateConfig();
    EXPECT_EQ (config.productId, "velmora");
    EXPECT_EQ (config.currentVersion, JucePlugin_VersionString);
    // The build's version string is pinned here; it must stay below the 1.2.0 that the loopback
    // feed above reports.
    EXPECT_EQ (config.currentVersion, "1.1.4");
    EXPECT_TRUE (config.feedUrl.startsWith ("https://"));
    EXPECT_TRUE (config.feedUrl.endsWith ("/updates/velmora.json"));
    EXPECT_TRUE (config.productPageUrl.endsWith ("/velmora.html"));
}

//==============================================================================
TEST (EditorTimer, HostRestoreReloadsTheIdentityAndTheABLetter)
{
    // The saved processor has both A/B slots named, both with preset kind index 2, and B active.
    NewProjectAudioProcessor saved;
    saved.slotA.hasIdentity = true;
    saved.slotA.displayName = "Wide Master";
    saved.slotA.presetKindIndex = 2;
    saved.slotB.hasIdentity = true;
    saved.slotB.displayName = "Late Night";
    saved.slotB.presetKindIndex = 2;
    saved.abActiveIsB = true;
    juce::MemoryBlock state;
    // This state is serialised so it can be restored into a second processor later.
    saved.getStateInformation (state);

    NewProjectAudioProcessor processor;
    auto window = openEditor (processor);
    // A fresh processor starts on A with no named preset, which is shown as Custom.
    tick (*window);
    EXPECT_EQ (window->abButton.getButtonText(), "A");
    EXPECT_FALSE (window->presetStrip.getIdentity().hasIdentity);
    EXPECT_EQ (window->presetStrip.nameButton.getButtonText(), "Custom");

    // The host restore goes straight to the processor; the editor learns of it only at its next
    // tick.
    processor.setStateInformation (state.getData(), (int) state.getSize());
    tick (*window);
    EXPECT_EQ (window->abButton.getButtonText(), "B");
    EXPECT_EQ (window->presetStrip.getIdentity().displayName, "Late Night");
    // startsWith, because the button text may carry more after the name.
    EXPECT_TRUE (window->presetStrip.nameButton.getButtonText().startsWith ("Late Night"));

    // The next A/B click keeps the restored slot's identity.
    window->abButton.onClick();
    // onClick is called as a click would call it; switching from B back to A must leave B's
    // restored identity in the processor's slot.
    EXPECT_EQ (processor.slotB.displayName, "Late Night");
    EXPECT_TRUE (processor.slotB.hasIdentity);
    EXPECT_EQ (window->abButton.getButtonText(), "A");
    EXPECT_EQ (window->presetStrip.getIdentity().displayName, "Wide Master");
}

TEST (EditorTimer, MeterStepTakesTheEnginesValues)
{
    NewProjectAudioProcessor processor;
    auto window = openEditor (processor);
    auto& m = window->meterDisplay;

    // Engine values as the audio thread would leave them: gain reduction and true peak in dB,
    // output peak and hold as linear gains.
    processor.grSinceLastReadDb = -6.0f;
    processor.grMaxSinceResetDb = -9.0f;
    processor.outputPeakL = 0.5f;
    processor.outputHoldR = 0.25f;
    processor.truePeakLDb = -2.0f;
    processor.max3sDb = -1.5f;
    processor.truePeakClipR = true;
    tick (*window);
    EXPECT_EQ (processor.grSinceLastReadDb.load(), 0.0f) << "taken with an exchange";
    EXPECT_FALSE (processor.truePeakClipR.load()) << "the lamp takes the clip and clears the flag";
    EXPECT_EQ (m.grLevel, -6.0f);
    EXPECT_EQ (m.maxGr, -9.0f);
    // Linear peaks are shown in dB: 20·log10(0.5) = −6.0206 and 20·log10(0.25) = −12.0412.
    EXPECT_NEAR (m.outLevelL, -6.0206f, 1e-3f);
    EXPECT_NEAR (m.outHoldR, -12.0412f, 1e-3f);
    EXPECT_EQ (m.tpLevelL, -2.0f);
    // The true-peak read-out shows max3sDb, not the instantaneous true-peak level.
    EXPECT_EQ (m.truePeakReadout, -1.5f);
    EXPECT_TRUE (m.clipLitR);
    EXPECT_FALSE (m.clipLitL);
    // The pulse phase moves on with each tick; this is its value after one tick.
    EXPECT_NEAR (m.pulsePhase, 0.036666669f, 1e-7f);

    // RESET: while the engine has not taken the request, the loudness and
    // true-peak read-outs show no value.
    window->resetButton.onClick();
    // A value written before the tick must be replaced by −144, the read-outs' no-value level,
    // while the reset request is still pending; the clip lamp goes out as well.
    m.integratedLufs = -10.0f;
    tick (*window);
    EXPECT_EQ (m.integratedLufs, -144.0f);
    EXPECT_EQ (m.psr, -144.0f);
    EXPECT_EQ (m.loudnessRange, 0.0f);
    EXPECT_EQ (m.truePeakReadout, -144.0f);
    EXPECT_FALSE (m.clipLitR);
}

TEST (EditorTimer, LoudnessReadOutsFollowTheProgramme)
{
    NewProjectAudioProcessor processor;
    // Preparing at 48 kHz with 480-sample blocks gives the loudness meter a rate before any audio
    // arrives.
    processor.prepareToPlay (48000.0, 480);
    auto window = openEditor (processor);
    tick (*window);
    EXPECT_EQ (window->meterDisplay.integratedLufs, -144.0f) << "no value before any audio";

    // Four seconds of a -20 dBFS 1 kHz sine on both channels.
    velmora::test::render (processor, 4 * 48000, { 480 }, [] (int i)
    {
        // An amplitude of 0.1 is a −20 dBFS peak, and the integrated loudness must land within 0.3
        // of −20.04.
        const float v = 0.1f * std::sin (2.0f * juce::MathConstants<float>::pi * 1000.0f * (float) i / 48000.0f);
        return std::pair { v, v };
    });
    // One tick after the render reads what the engine measured.
    tick (*window);
    EXPECT_NEAR (window->meterDisplay.integratedLufs, -20.04f, 0.3f);
    EXPECT_GT (window->meterDisplay.psr, -144.0f);
    // A steady tone has almost no loudness range, so 0 within 0.5.
    EXPECT_NEAR (window->meterDisplay.loudnessRange, 0.0f, 0.5f);
    processor.releaseResources();
}

TEST (EditorTimer, ControlsMirrorTheEngine)
{
    NewProjectAudioProcessor processor;
    auto window = openEditor (processor);

    // msModeActive and the msMode parameter are set to disagree, so the checks below show which of
    // the two each part of the button follows.
    processor.msModeActive = true;
    setRaw (processor, "msMode", 0.0f);
    tick (*window);
    EXPECT_EQ (window->msButton.getButtonText(), "M/S") << "the text follows the processed blocks";
    EXPECT_TRUE (window->msButton.getTooltip().startsWith ("Processes the signal as conventional Left and Right"))
        << "the tooltip follows the parameter";

    // One row per character index: the expected label, the look-and-feel colour, and whether the
    // mix slider is enabled.
    struct Case
    {
        float character;
        const char* text;
        juce::Colour colour;
        bool mixEnabled;
    };
    // Index 0, CLEAN, is the only one that disables the mix slider and dims it to alpha 0.35.
    for (const auto& c : { Case { 0, "CLEAN", VLMLookAndFeel::charClean, false },
                           Case { 1, "SOFT", VLMLookAndFeel::charSoft, true },
                           Case { 2, "WARM", VLMLookAndFeel::charWarm, true },
                           Case { 3, "PUNCHY", VLMLookAndFeel::charPunchy, true },
                           Case { 4, "VINTAGE", VLMLookAndFeel::charVintage, true } })
    {
        setRaw (processor, "character", c.character);
        tick (*window);
        EXPECT_EQ (window->characterButton.getButtonText(), c.text);
        EXPECT_EQ (window->lnf.characterColour, c.colour) << c.text;
        EXPECT_EQ (window->characterMixSlider.isEnabled(), c.mixEnabled) << c.text;
        EXPECT_NEAR (window->characterMixSlider.getAlpha(), c.mixEnabled ? 1.0f : 0.35f, 0.005f) << c.text;
    }

    // With auto release on, the manual release slider is disabled and dimmed to 0.35; with it off,
    // the slider is enabled at full alpha.
    for (bool autoRelease : { true, false })
    {
        setRaw (processor, "autoRelease", autoRelease ? 1.0f : 0.0f);
        tick (*window);
        EXPECT_EQ (window->releaseSlider.isEnabled(), ! autoRelease);
        EXPECT_NEAR (window->releaseSlider.getAlpha(), autoRelease ? 0.35f : 1.0f, 0.005f);
    }
}
