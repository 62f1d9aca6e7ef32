// The preset dialogs and the about card driven as a person drives them: real
// pointer clicks and key presses through the X server, on the VST3's window
// in a host and on the stand-alone application's window. Needs a display (the
// test suite runs these under xvfb-run); skipped without one.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "BundlePaths.h"
#include "HostAudioThread.h"
#include "WindowPixels.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{
using namespace velmora::test;

// Where the design-size window (1120 x 510) has what the tests click, from
// its top-left corner: the preset name between the strip's two chevrons
// (the strip is at 828, 16, 140, 20), the RMS detection button, the title
// area that opens the about card, and the Save button of an open Save As
// call-out (drawn in the accent blue).
constexpr int kNameX = 898, kNameY = 26;
constexpr int kPrevX = 838, kNextX = 958, kArrowY = 26;
// The name button's face, inside the strip's chevrons.
constexpr int kNameLeft = 852, kNameRight = 944, kNameTop = 18, kNameBottom = 34;
constexpr int kRmsX = 320, kRmsY = 286;
constexpr int kTitleX = 90, kTitleY = 26;
constexpr int kSaveX = 944, kSaveY = 137;
// A point of the window that the about card's backdrop darkens.
constexpr int kBackdropX = 230, kBackdropY = 470;

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

juce::File presetFolder (const juce::File& music)
{
    const auto login = juce::SystemStats::getLogonName();
    return music.getChildFile ("Quillmar Audio/Velmora/Presets").getChildFile (login.isEmpty() ? juce::String ("User") : login);
}

juce::String presetNames (const juce::File& music)
{
    juce::StringArray names;
    for (const auto& f : presetFolder (music).findChildFiles (juce::File::findFiles, false, "*.vlmpreset"))
        names.add (f.getFileNameWithoutExtension());
    names.sort (false);
    return names.joinIntoString ("|");
}

/** The accent blue of the call-out's Save button. */
bool isAccentBlue (std::uint32_t rgb)
{
    const int r = (int) (rgb >> 16) & 0xff, g = (int) (rgb >> 8) & 0xff, b = (int) rgb & 0xff;
    return b > 180 && b - r > 100 && b - g > 40;
}

/** A plug-in window on the screen: where its top-left corner is, which X
    window to read, and the clicks and keys of a person using it. */
struct Screen
{
    unsigned long window = 0; // the X window whose pixels are read
    int originX = 0, originY = 0; // the plug-in window's top-left corner on the screen
    int readOffsetX = 0, readOffsetY = 0; // ... and within `window`
    std::function<void (int)> wait;

    std::uint32_t pixel (int x, int y) const { return readWindowPixel (window, readOffsetX + x, readOffsetY + y); }

    bool callOutOpen() const { return isAccentBlue (pixel (kSaveX, kSaveY)); }

    /** Waits until the condition holds (a slow, sanitized build takes its
        time to answer); false when it never does. */
    bool until (const std::function<bool()>& condition, int limitMs = 5000) const
    {
        for (int waited = 0; ! condition(); waited += 50)
        {
            if (waited >= limitMs)
                return false;
            wait (50);
        }
        return true;
    }

    void click (int x, int y, int button = 1) const
    {
        clickAt (originX + x, originY + y, button);
        wait (200);
    }

    /** The first top-level window that is not `mainWindow`: an open menu. */
    std::optional<ScreenRect> menu (unsigned long mainWindow) const
    {
        for (int i = 0; i < 40; ++i)
        {
            wait (50);
            for (const auto& w : topLevelWindows())
                if (w.window != mainWindow && w.width > 20 && w.height > 20)
                    return w;
        }
        return std::nullopt;
    }

    /** Clicks the preset name (or right-clicks it) and then, with a click,
        the menu item `fromTop` pixels below the menu's top, or `fromBottom`
        above its bottom when `fromTop` is negative. */
    bool chooseFromNameMenu (unsigned long mainWindow, int button, int fromTop, int fromBottom) const
    {
        click (kNameX, kNameY, button);
        const auto m = menu (mainWindow);
        if (! m)
            return false;
        wait (400); // as long as a person takes to find the item (a quicker click can leave the menu's window behind)
        clickAt (m->x + m->width / 2, fromTop >= 0 ? m->y + fromTop : m->y + m->height - fromBottom);
        wait (400);
        return true;
    }

    bool openSaveAs (unsigned long mainWindow) const
    {
        return chooseFromNameMenu (mainWindow, 1, -1, 14) && until ([this] { return callOutOpen(); });
    }
    bool openRename (unsigned long mainWindow) const
    {
        return chooseFromNameMenu (mainWindow, 3, 14, 0) && until ([this] { return callOutOpen(); });
    }
    bool closed() const { return until ([this] { return ! callOutOpen(); }); }

    /** The top-level windows other than `mainWindow` large enough to be alerts. */
    std::vector<ScreenRect> alerts (unsigned long mainWindow) const
    {
        std::vector<ScreenRect> found;
        for (const auto& w : topLevelWindows())
            if (w.window != mainWindow && w.width > 100 && w.height > 60)
                found.push_back (w);
        return found;
    }

    /** The preset name's pixels, row by row. */
    std::vector<std::uint32_t> nameFace() const
    {
        const auto all = readWindowPixels (window);
        std::vector<std::uint32_t> face;
        for (int y = kNameTop; y < kNameBottom; ++y)
            for (int x = kNameLeft; x < kNameRight; ++x)
                face.push_back (readOffsetX + x < all.width && readOffsetY + y < all.height
                                    ? all.at (readOffsetX + x, readOffsetY + y) : 0u);
        return face;
    }
    bool presetsAre (const juce::File& music, const juce::String& names) const
    {
        return until ([&] { return presetNames (music) == names; });
    }

    void type (const char* text) const
    {
        typeText (text);
        wait (100);
    }

    void key (const char* name) const
    {
        pressKey (name);
        wait (150);
    }
};

/** The VST3 hosted as a host would, its window at the top-left of the screen. */
struct HostedVst3Window : ::testing::Test
{
    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "no display (the test suite runs this under xvfb-run)";
        // With the sanitizer runtime preloaded into this uninstrumented host
        // (the sanitized bundles' run), the first key the plug-in's window
        // handles hangs in the C library's locale lock, which the framework's
        // X11 key handling takes. The stand-alone application, sanitized
        // throughout, takes keys there and carries the check; tests that use
        // the pointer alone run there too.
        if (usesKeys && juce::SystemStats::getEnvironmentVariable ("LD_PRELOAD", {}).contains ("asan"))
            GTEST_SKIP() << "keys into a sanitized plug-in in an uninstrumented host";
        tolerateXErrors();
        presetFolder (music).deleteRecursively();

        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, juce::File (vst3Bundle()).getFullPathName());
        ASSERT_EQ (found.size(), 1);
        juce::String error;
        plugin = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
        ASSERT_NE (plugin, nullptr) << error;
        for (auto* p : plugin->getParameters())
            if (p->getName (64) == "Detection")
                detection = p;
        ASSERT_NE (detection, nullptr);

        window.reset (plugin->createEditorIfNeeded());
        ASSERT_NE (window, nullptr);
        window->addToDesktop (0);
        window->setTopLeftPosition (0, 0);
        window->setVisible (true);
        pump (600);
        ASSERT_NE (window->getPeer(), nullptr);
        screen.window = (unsigned long) (juce::pointer_sized_uint) window->getPeer()->getNativeHandle();
        screen.wait = pump;
    }

    void TearDown() override
    {
        window.reset();
        pump (100);
        plugin.reset();
        presetFolder (music).deleteRecursively();
    }

    bool usesKeys = true;
    const juce::File music = juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    juce::VST3PluginFormat format;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::AudioProcessorParameter* detection = nullptr;
    std::unique_ptr<juce::AudioProcessorEditor> window;
    Screen screen;
};
/** As HostedVst3Window, for tests that press no key. */
struct HostedVst3WindowByPointer : HostedVst3Window
{
    HostedVst3WindowByPointer() { usesKeys = false; }
};
} // namespace

TEST_F (HostedVst3Window, WindowNameDialogsTakeTypingAfterClicks)
{
    // Save As reached with two clicks: what is typed replaces the offered
    // name, Return saves.
    ASSERT_TRUE (screen.openSaveAs (screen.window));
    screen.type ("typed name");
    screen.key ("Return");
    EXPECT_TRUE (screen.presetsAre (music, "typed name")) << presetNames (music);
    EXPECT_TRUE (screen.closed());

    // Rename, from the context menu of the preset just saved.
    ASSERT_TRUE (screen.openRename (screen.window));
    screen.type ("renamed");
    screen.key ("Return");
    EXPECT_TRUE (screen.presetsAre (music, "renamed")) << presetNames (music);
    EXPECT_TRUE (screen.closed());

    // Tab goes round the field and the two buttons and back to the field,
    // with the dialog open all the while.
    ASSERT_TRUE (screen.openSaveAs (screen.window));
    screen.type ("tabbed");
    for (int i = 0; i < 3; ++i)
    {
        screen.key ("Tab");
        EXPECT_TRUE (screen.callOutOpen()) << "after Tab " << i + 1;
    }
    screen.key ("Return");
    EXPECT_TRUE (screen.presetsAre (music, "renamed|tabbed")) << presetNames (music);
}

TEST_F (HostedVst3Window, WindowNameDialogsCloseOnEscapeAndSwallowTheClickOutside)
{
    // Escape from the field closes the dialog at the first press, saving nothing.
    ASSERT_TRUE (screen.openSaveAs (screen.window));
    screen.type ("not saved");
    screen.key ("Escape");
    EXPECT_TRUE (screen.closed());
    EXPECT_EQ (presetNames (music), "");

    // Escape with a button focused.
    ASSERT_TRUE (screen.openSaveAs (screen.window));
    screen.key ("Tab");
    screen.key ("Escape");
    EXPECT_TRUE (screen.closed());

    // A click outside closes the dialog and presses nothing under it.
    ASSERT_TRUE (screen.openSaveAs (screen.window));
    screen.click (kRmsX, kRmsY);
    EXPECT_TRUE (screen.closed());
    EXPECT_EQ (detection->getValue(), 0.0f) << "the click fell through to RMS";
    screen.click (kRmsX, kRmsY);
    EXPECT_TRUE (screen.until ([&] { return detection->getValue() == 1.0f; }))
        << "with no dialog open the same click selects RMS";
    EXPECT_EQ (presetNames (music), "");
}

TEST_F (HostedVst3Window, WindowAboutCardClosesOnEscape)
{
    const auto normal = screen.pixel (kBackdropX, kBackdropY);
    screen.click (kTitleX, kTitleY);
    ASSERT_TRUE (screen.until ([&] { return screen.pixel (kBackdropX, kBackdropY) != normal; })) << "the card did not open";
    screen.key ("Escape");
    EXPECT_TRUE (screen.until ([&] { return screen.pixel (kBackdropX, kBackdropY) == normal; }));
}

TEST_F (HostedVst3Window, WindowLoadFailedAlertOpensOverTheWindow)
{
    ASSERT_TRUE (presetFolder (music).createDirectory());
    ASSERT_TRUE (presetFolder (music).getChildFile ("Broken.vlmpreset").replaceWithText ("not a preset"));

    // The preset menu by a click; its last entry but one, the broken preset,
    // by the keyboard.
    screen.click (kNameX, kNameY);
    ASSERT_TRUE (screen.menu (screen.window));
    screen.key ("Up");
    screen.key ("Up");
    screen.key ("Return");

    std::optional<ScreenRect> alert;
    for (int i = 0; i < 40 && ! alert; ++i)
    {
        pump (50);
        for (const auto& w : topLevelWindows())
            if (w.window != screen.window && w.width > 100 && w.height > 60)
                alert = w;
    }
    ASSERT_TRUE (alert) << "no alert";
    EXPECT_NEAR (alert->x + alert->width / 2, 1120 / 2, 2);
    EXPECT_NEAR (alert->y + alert->height / 2, 510 / 2, 2);
    screen.key ("Return"); // OK
}

// Stepping with the arrows onto a preset file that cannot be read, with audio
// running: the alert once per failed load, the strip keeps the preset in
// force, and after OK the next press goes on past the broken entry.
TEST_F (HostedVst3WindowByPointer, WindowArrowsStepPastAPresetThatCannotBeRead)
{
    const auto folder = presetFolder (music);
    ASSERT_TRUE (folder.createDirectory());
    const auto write = [&] (const char* name, const juce::String& text)
    {
        return folder.getChildFile (juce::String (name) + ".vlmpreset").replaceWithText (text);
    };
    ASSERT_TRUE (write ("A Good", "<PARAMETERS><PARAM id=\"release\" value=\"200\"/></PARAMETERS>"));
    ASSERT_TRUE (write ("B Broken", "not a preset"));
    ASSERT_TRUE (write ("C Next", "<PARAMETERS><PARAM id=\"release\" value=\"300\"/></PARAMETERS>"));

    juce::AudioProcessorParameter* release = nullptr;
    for (auto* p : plugin->getParameters())
        if (p->getName (64) == "Release")
            release = p;
    ASSERT_NE (release, nullptr);
    // The parameter's range: 10 to 1000 ms, skewed by 0.4.
    const auto releaseIs = [release] (float ms)
    {
        return std::abs (release->getValue() - std::pow ((ms - 10.0f) / 990.0f, 0.4f)) < 1.0e-3f;
    };
    HostAudioThread audio (*plugin);

    // A press on an arrow, then until the load has been applied.
    const auto press = [&] (int x, float expectedMs)
    {
        screen.click (x, kArrowY);
        return screen.until ([&] { return releaseIs (expectedMs); });
    };
    // A press onto the broken preset: one alert, answered with a click on
    // OK; the name shown stays.
    const auto pressOntoBroken = [&] (int x)
    {
        const auto nameBefore = screen.nameFace();
        const auto valueBefore = release->getValue();
        screen.click (x, kArrowY);
        if (! screen.until ([&] { return ! screen.alerts (screen.window).empty(); }))
            return ::testing::AssertionFailure() << "no alert";
        screen.wait (300);
        if (const auto shown = screen.alerts (screen.window).size(); shown != 1)
            return ::testing::AssertionFailure() << shown << " alerts";
        // OK: the alert's one button, centred, ends at 95 % of its height.
        const auto alert = screen.alerts (screen.window).front();
        clickAt (alert.x + alert.width / 2, alert.y + alert.height * 95 / 100 - 14);
        if (! screen.until ([&] { return screen.alerts (screen.window).empty(); }))
            return ::testing::AssertionFailure() << "the alert stayed";
        if (screen.nameFace() != nameBefore)
            return ::testing::AssertionFailure() << "the name shown changed";
        if (release->getValue() != valueBefore)
            return ::testing::AssertionFailure() << "the values changed";
        return ::testing::AssertionSuccess();
    };

    // From "Custom": previous gives Init, then wraps to the last preset.
    ASSERT_TRUE (press (kPrevX, 120.0f)) << "Init";
    ASSERT_TRUE (press (kPrevX, 300.0f)) << "C Next";
    ASSERT_TRUE (pressOntoBroken (kPrevX)) << "backwards onto B";
    EXPECT_TRUE (press (kPrevX, 200.0f)) << "backwards past B to A";

    ASSERT_TRUE (pressOntoBroken (kNextX)) << "forwards onto B";
    EXPECT_TRUE (press (kNextX, 300.0f)) << "forwards past B to C";
    EXPECT_GT (audio.blocks.load(), 10);
}

// ------------------------------------------------------------------ the stand-alone application
TEST (StandaloneAppWindow, WindowNameDialogKeepsTabInsideAndSaves)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display (the test suite runs this under xvfb-run)";
    tolerateXErrors();

    // A home of its own (inside this process's), with no audio device configured.
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("standalone-home");
    home.deleteRecursively();
    ASSERT_TRUE (home.createDirectory());
    const auto music = home.getChildFile ("Music");
    const CloseProtocolAtoms closeProtocol;
    juce::ChildProcess app;
    ASSERT_TRUE (app.start (juce::StringArray { "/usr/bin/env", "HOME=" + home.getFullPathName(),
                                                  "XDG_MUSIC_DIR=" + music.getFullPathName(),
                                                  "XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName(),
                                                  juce::String (standaloneApp()) },
                            juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const std::unique_ptr<juce::ChildProcess, void (*) (juce::ChildProcess*)> ender (
        &app, [] (juce::ChildProcess* p) { if (p->isRunning()) p->kill(); });

    std::optional<ScreenRect> appWindow;
    for (int i = 0; i < 150 && ! appWindow && app.isRunning(); ++i)
    {
        juce::Thread::sleep (100);
        if (const auto id = findWindowNamed ("Velmora"))
            for (const auto& w : topLevelWindows())
                if (w.window == id)
                    appWindow = w;
    }
    ASSERT_TRUE (appWindow) << "the application's window did not appear";
    juce::Thread::sleep (1000);

    // The plug-in window sits at the bottom of the application's window,
    // inside its frame, under its title bar.
    Screen screen;
    screen.window = appWindow->window;
    screen.readOffsetX = (appWindow->width - 1120) / 2;
    screen.readOffsetY = appWindow->height - 510 - screen.readOffsetX;
    screen.originX = appWindow->x + screen.readOffsetX;
    screen.originY = appWindow->y + screen.readOffsetY;
    screen.wait = [] (int ms) { juce::Thread::sleep (ms); };

    ASSERT_TRUE (screen.openSaveAs (appWindow->window));
    screen.type ("kept");
    screen.key ("Tab");
    EXPECT_TRUE (screen.callOutOpen()) << "Tab closed the dialog";
    screen.key ("Tab");
    screen.key ("Tab");
    screen.key ("Return");
    EXPECT_TRUE (screen.presetsAre (music, "kept")) << presetNames (music);

    EXPECT_TRUE (askToClose (appWindow->window));
    if (! app.waitForProcessToFinish (20000))
        app.kill();
    home.deleteRecursively();
}
