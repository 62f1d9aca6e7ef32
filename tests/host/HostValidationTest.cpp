// Loads the built VST3 and LV2 bundles through JUCE's own plug-in hosting and
// checks them the way a validator would.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "BundlePaths.h"
#include "GalleryPng.h"
#include "HostAudioThread.h"
#include "TemporaryHome.h"
#include "WindowPixels.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
const char* const kLv2Uri = "https://quillmar.audio/plugins/velmora";

const std::vector<std::pair<const char*, const char*>> kParameters {
    { "inputGain", "Input Gain" }, { "ceiling", "Ceiling" }, { "msMode", "M-S Mode" },
    { "attack", "Attack" }, { "release", "Release" }, { "autoRelease", "Auto Release" },
    { "lookahead", "Lookahead" }, { "oversampling", "Oversampling" }, { "detection", "Detection" },
    { "stereoLink", "Stereo Link" }, { "character", "Character" }, { "characterMix", "Character Mix" },
    { "bypassMode", "Bypass Mode" }, { "truePeak", "True Peak" }
};

struct Format
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> make;
    std::function<juce::String (juce::AudioPluginFormat&)> locate;
};

std::vector<Format> formats()
{
    return {
        { "VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); },
          [] (juce::AudioPluginFormat&) { return juce::File (velmora::test::vst3Bundle()).getFullPathName(); } },
        { "LV2", [] { return std::make_unique<juce::LV2PluginFormat>(); },
          [] (juce::AudioPluginFormat& f)
          {
              const juce::File bundle (velmora::test::lv2Bundle());
              f.searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), true, false);
              return juce::String (kLv2Uri);
          } },
    };
}

class HostedPlugin : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        format = GetParam().make();
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, GetParam().locate (*format));
        ASSERT_EQ (found.size(), 1) << "the bundle describes one plug-in";
        description = *found[0];
    }

    std::unique_ptr<juce::AudioPluginInstance> load (double rate, int block)
    {
        juce::String error;
        auto instance = format->createInstanceFromDescription (description, rate, block, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::PluginDescription description;
};

bool isClean (float x)
{
    return std::isfinite (x) && (x == 0.0f || std::abs (x) >= std::numeric_limits<float>::min());
}

void render (juce::AudioPluginInstance& plugin, double rate, std::vector<int> blockSizes, int maxBlock, int totalSamples)
{
    plugin.setRateAndBufferSizeDetails (rate, maxBlock);
    plugin.prepareToPlay (rate, maxBlock);

    juce::AudioBuffer<float> buffer (2, maxBlock);
    juce::MidiBuffer midi;
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    int done = 0;
    size_t k = 0;
    double phase = 0.0;
    while (done < totalSamples)
    {
        const int n = std::min (blockSizes[k++ % blockSizes.size()], totalSamples - done);
        buffer.setSize (2, n, false, false, true);
        for (int i = 0; i < n; ++i)
        {
            // A loud sine with noise bursts, +6 dB over full scale at times.
            const float s = (float) (1.8 * std::sin (phase)) + ((done + i) % 4096 < 512 ? noise (rng) : 0.0f);
            phase += 2.0 * juce::MathConstants<double>::pi * 997.0 / rate;
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, -0.5f * s);
        }
        plugin.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE (isClean (buffer.getSample (ch, i))) << "sample " << done + i << " = " << buffer.getSample (ch, i);
        done += n;
    }
    plugin.releaseResources();
}
} // namespace

TEST_P (HostedPlugin, DescribesItself)
{
    auto plugin = load (44100.0, 512);
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "Velmora");
    EXPECT_EQ (description.manufacturerName, "Quillmar Audio");
    if (juce::String (GetParam().name) == "VST3")
        EXPECT_EQ (description.version, "1.1.4");
    EXPECT_FALSE (description.isInstrument);

    ASSERT_EQ (plugin->getBusCount (true), 1);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getChannelCountOfBus (true, 0), 2);
    EXPECT_EQ (plugin->getChannelCountOfBus (false, 0), 2);

    // The wrappers add a host bypass of their own. LV2 describes parameters as
    // an unordered set (JUCE's host sorts them by URI), so only VST3 can show
    // the layout order.
    juce::StringArray names;
    for (auto* p : plugin->getParameters())
        names.add (p->getName (64));
    names.removeString ("Bypass");
    ASSERT_EQ (names.size(), (int) kParameters.size()) << names.joinIntoString (", ");

    juce::StringArray expected;
    for (const auto& p : kParameters)
        expected.add (p.second);
    if (juce::String (GetParam().name) != "VST3")
    {
        names.sort (false);
        expected.sort (false);
    }
    EXPECT_EQ (names.joinIntoString (", "), expected.joinIntoString (", "));
}

TEST_P (HostedPlugin, ReportsLatency)
{
    for (auto [rate, expected] : { std::pair { 44100.0, 290 }, std::pair { 48000.0, 298 } })
    {
        auto plugin = load (rate, 512);
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (rate, 512);
        // Wrappers pass the latency on asynchronously or with the next block.
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        plugin->processBlock (buffer, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        EXPECT_EQ (plugin->getLatencySamples(), expected) << rate;
        plugin->releaseResources();
    }
}

TEST_P (HostedPlugin, ProcessesCleanlyAtEveryRateAndBlockSize)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const std::vector<std::vector<int>> patterns { { 1 }, { 64 }, { 512 }, { 4096 }, { 17, 512, 1, 300, 64, 4096, 5 } };
        for (const auto& pattern : patterns)
        {
            auto plugin = load (rate, 4096);
            ASSERT_NE (plugin, nullptr);
            const int total = pattern.size() == 1 && pattern[0] == 1 ? 3000 : (int) rate / 4;
            render (*plugin, rate, pattern, *std::max_element (pattern.begin(), pattern.end()), total);
            if (HasFatalFailure())
                return;
        }
    }
}

TEST_P (HostedPlugin, StateRoundTrip)
{
    // Parameters are found by name: LV2 hosts order them by URI.
    const auto param = [] (juce::AudioPluginInstance& plugin, const char* name) -> juce::AudioProcessorParameter*
    {
        for (auto* p : plugin.getParameters())
            if (p->getName (64) == name)
                return p;
        return nullptr;
    };

    auto first = load (48000.0, 512);
    ASSERT_NE (first, nullptr);
    std::vector<float> set;
    for (size_t i = 0; i < kParameters.size(); ++i)
    {
        auto* p = param (*first, kParameters[i].second);
        ASSERT_NE (p, nullptr) << kParameters[i].second;
        // A distinct, legal value for each parameter, away from its default.
        const int steps = p->getNumSteps();
        const float v = steps > 1 && steps < 100 ? (float) ((i % (size_t) (steps - 1)) + 1) / (float) (steps - 1) : 0.37f;
        p->setValueNotifyingHost (v);
        set.push_back (p->getValue());
    }

    // LV2 passes parameter changes in both directions with the next block.
    const auto runOneBlock = [] (juce::AudioPluginInstance& plugin)
    {
        plugin.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        plugin.processBlock (buffer, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    };
    runOneBlock (*first);

    juce::MemoryBlock state;
    first->getStateInformation (state);

    auto second = load (48000.0, 512);
    ASSERT_NE (second, nullptr);
    second->setStateInformation (state.getData(), (int) state.getSize());
    runOneBlock (*second);
    for (size_t i = 0; i < kParameters.size(); ++i)
        // Within half a step of the finest-stepped parameter's interval.
        EXPECT_NEAR (param (*second, kParameters[i].second)->getValue(), set[i], 0.0011f) << kParameters[i].first;
}

// ------------------------------------------------------------------ the window
// Opens the plug-in's window as a host does, on a (virtual) display, while
// another thread processes audio. Skipped where there is no display.
namespace
{
/** What the host's window shows, the plug-in's window inside it included. */
velmora::test::WindowPixels screenOf (juce::Component& hostWindow)
{
    auto* peer = hostWindow.getPeer();
    return peer == nullptr ? velmora::test::WindowPixels {}
                           : velmora::test::readWindowPixels ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle());
}

/** Pumps the host's message loop (which also drives the plug-in's) until the
    screen shows what `done` waits for, or a few seconds have passed. */
velmora::test::WindowPixels settle (juce::Component& hostWindow,
                                    const std::function<bool (const velmora::test::WindowPixels&)>& done)
{
    velmora::test::WindowPixels screen;
    for (int i = 0; i < 30; ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        screen = screenOf (hostWindow);
        if (i >= 2 && done (screen))
            break;
    }
    return screen;
}

bool sameTopLeft (const velmora::test::WindowPixels& a, const velmora::test::WindowPixels& b, int w, int h)
{
    if (a.width < w || a.height < h || b.width < w || b.height < h)
        return false;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (a.at (x, y) != b.at (x, y))
                return false;
    return true;
}

using AudioThread = velmora::test::HostAudioThread;
} // namespace

TEST_P (HostedPlugin, WindowOpensResizesWithinItsLimitsAndCloses)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display (the test suite runs this under xvfb-run)";
    velmora::test::tolerateXErrors();

    auto plugin = load (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());
    // The window follows the audio; under Auto Release so does its release
    // value. With it off, the top-left part compared below stays still.
    for (auto* p : plugin->getParameters())
        if (p->getName (64) == "Auto Release")
            p->setValueNotifyingHost (0.0f);
    AudioThread audio (*plugin);
    using Extent = std::pair<int, int>;

    for (int round = 0; round < 2; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> window (plugin->createEditorIfNeeded());
        ASSERT_NE (window, nullptr);
        window->addToDesktop (0);
        window->setTopLeftPosition (0, 0);
        window->setVisible (true);

        const auto isDesignSize = [] (const velmora::test::WindowPixels& s) { return s.drawnExtent() == Extent (1120, 510); };
        auto screen = settle (*window, isDesignSize);
        EXPECT_EQ (window->getWidth(), 1120);
        EXPECT_EQ (window->getHeight(), 510);
        if (! isDesignSize (screen))
        {
            // JUCE's LV2 host now and then leaves its own embedding window at
            // 1 x 1 (the plug-in's window inside it is 1120 x 510) until the
            // next resize; nudge it as a user would.
            window->setSize (1121, 511);
            window->setSize (1120, 510);
            screen = settle (*window, isDesignSize);
        }
        EXPECT_EQ (screen.drawnExtent(), Extent (1120, 510));

        // Larger than the largest window: the plug-in's window stops at its limit.
        window->setSize (1900, 1000);
        screen = settle (*window, [] (const auto& s) { return s.drawnExtent() == Extent (1600, 729); });
        EXPECT_EQ (screen.drawnExtent(), Extent (1600, 729));

        // The smallest window, then a host window smaller still. A VST3 host
        // is told the size the plug-in keeps (its wrapper rounds the height up
        // to whole pixels); an LV2 host is not, so there the plug-in's window
        // shows its top-left part at the smallest size, unshrunk.
        const auto isSmallest = [] (const velmora::test::WindowPixels& s)
        {
            const auto [w, h] = s.drawnExtent();
            return w == 820 && std::abs (h - 373) <= 1;
        };
        window->setSize (820, 373);
        const auto smallest = settle (*window, isSmallest);
        EXPECT_TRUE (isSmallest (smallest)) << smallest.drawnExtent().first << " x " << smallest.drawnExtent().second;
        window->setSize (400, 300);
        // The framework's renderer blends shapes and text cut by the edge of
        // a clip a shade differently, so the last column and row are left out.
        screen = settle (*window, [&] (const auto& s) { return sameTopLeft (s, smallest, 399, 299); });
        EXPECT_TRUE (sameTopLeft (screen, smallest, 399, 299));
        if (juce::String (GetParam().name) == "VST3")
        {
            EXPECT_EQ (window->getWidth(), 820);
            EXPECT_NEAR (window->getHeight(), 373, 1);
        }

        // In between, the ratio holds.
        window->setSize (1232, 561);
        screen = settle (*window, [] (const auto& s) { return s.drawnExtent() == Extent (1232, 561); });
        EXPECT_EQ (screen.drawnExtent(), Extent (1232, 561));

        window.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }
    EXPECT_GT (audio.blocks.load(), 10) << "audio ran while the window was open";
}

// ------------------------------------------------------------------ the window under load
// The window open for ten seconds while loud audio runs, in the VST3, the LV2
// and the stand-alone application: no crash, a clean exit (the test command runs
// them under LeakSanitizer when it is there), and a screenshot in the build
// folder for people to look at.
namespace
{
/** Writes the pixels read from the display as a PNG into the build folder. */
void saveScreenshot (const velmora::test::WindowPixels& pixels, const juce::String& name)
{
    juce::Image image (juce::Image::RGB, std::max (1, pixels.width), std::max (1, pixels.height), true);
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint32) (0xff000000u | pixels.at (x, y))));
    velmora::test::savePng (image, juce::File (VELMORA_SCREENSHOT_DIR), name);
}

/** Any pixel that differs from the top-left one: the window shows something. */
bool showsSomething (const velmora::test::WindowPixels& p)
{
    return std::any_of (p.rgb.begin(), p.rgb.end(), [&] (std::uint32_t c) { return c != p.rgb.front(); });
}

constexpr int kLoadSeconds = 10;
constexpr int kLoadLimitSeconds = 60; // for ten seconds of audio on a slow or busy machine
} // namespace

// Whatever size the host asks for, the window keeps the proportions it was
// designed at within its limits (an editor laid out at any other ratio is
// stretched). A VST3 host is told the size the window kept. An LV2 host is not
// (JUCE 7.0.5's LV2 wrapper has no way to): its window stays as it asked, and
// the plug-in's window inside takes the largest size at its ratio that fits,
// whole, never cut off at one side.
TEST_P (HostedPlugin, WindowKeepsItsProportionsAtEverySizeTheHostAsks)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display (the test suite runs this under xvfb-run)";
    velmora::test::tolerateXErrors();
    const bool toldTheSize = juce::String (GetParam().name) == "VST3";

    auto plugin = load (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    std::unique_ptr<juce::AudioProcessorEditor> window (plugin->createEditorIfNeeded());
    ASSERT_NE (window, nullptr);
    window->addToDesktop (0);
    window->setTopLeftPosition (0, 0);
    window->setVisible (true);
    const auto isDesignSize = [] (const auto& s) { return s.drawnExtent() == std::make_pair (1120, 510); };
    if (! isDesignSize (settle (*window, isDesignSize)) && ! toldTheSize)
    {
        // JUCE's LV2 host now and then leaves its own embedding window at
        // 1 x 1 until the next resize; nudge it as a user would.
        window->setSize (1121, 511);
        window->setSize (1120, 510);
        ASSERT_TRUE (isDesignSize (settle (*window, isDesignSize)));
    }

    // All within the virtual screen (1920 x 1200): a window reaching past its
    // edge cannot be read back.
    const std::pair<int, int> asked[] { { 1000, 700 }, { 900, 444 }, { 1300, 510 }, { 1120, 800 }, { 1900, 500 },
                                        { 700, 900 }, { 400, 300 }, { 1900, 1000 }, { 1232, 561 }, { 1120, 510 } };
    for (const auto& [w, h] : asked)
    {
        SCOPED_TRACE (std::to_string (w) + " x " + std::to_string (h));
        window->setSize (w, h);
        // The wrapper rounds the height up to whole pixels.
        const auto keeps = [] (int width, int height)
        {
            return width >= 820 && width <= 1600 && std::abs (height - width * 510.0 / 1120.0) < 1.01;
        };
        // Without being told, the host's window stays as asked: the plug-in's
        // window takes the largest size at its ratio that fits, within its
        // limits, cut to the host's window when that is smaller still.
        const int keptWidth = juce::jlimit (820, 1600, juce::roundToInt (std::min ((double) w, h * 1120.0 / 510.0)));
        const auto shown = std::make_pair (std::min (w, keptWidth), std::min (h, juce::roundToInt (keptWidth * 510.0 / 1120.0)));
        const auto right = [&] (std::pair<int, int> e)
        {
            return toldTheSize ? keeps (e.first, e.second) && e == std::make_pair (window->getWidth(), window->getHeight())
                               : e.first == shown.first && std::abs (e.second - shown.second) <= 1;
        };
        const auto screen = settle (*window, [&] (const auto& s) { return right (s.drawnExtent()); });
        const auto [dw, dh] = screen.drawnExtent();
        EXPECT_TRUE (right ({ dw, dh })) << "the window shows " << dw << " x " << dh;
        if (toldTheSize)
        {
            EXPECT_EQ (window->getWidth(), dw) << "the host is told the width kept";
            EXPECT_EQ (window->getHeight(), dh) << "the host is told the height kept";
            if (w == 1000 && h == 700)
                saveScreenshot (screen, "vst3-host-asked-1000x700");
        }
    }
    window.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
}

TEST_P (HostedPlugin, WindowShowsTenSecondsOfLoudAudio)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display (the test suite runs this under xvfb-run)";
    velmora::test::tolerateXErrors();
    const auto format = juce::String (GetParam().name).toLowerCase();

    auto plugin = load (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    AudioThread audio (*plugin);
    std::unique_ptr<juce::AudioProcessorEditor> window (plugin->createEditorIfNeeded());
    ASSERT_NE (window, nullptr);
    window->addToDesktop (0);
    window->setTopLeftPosition (0, 0);
    window->setVisible (true);

    // Ten seconds, and at least ten seconds of audio however slow the machine
    // (a sanitized build processes more slowly than real time).
    const auto start = juce::Time::getMillisecondCounter();
    const auto elapsed = [start] { return (int) (juce::Time::getMillisecondCounter() - start); };
    while ((elapsed() < kLoadSeconds * 1000 || audio.blocks.load() * 512 < kLoadSeconds * 48000)
           && elapsed() < kLoadLimitSeconds * 1000)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    auto screen = screenOf (*window);
    if (format == "lv2" && screen.drawnExtent() != std::make_pair (1120, 510))
    {
        // JUCE's LV2 host now and then leaves its own embedding window at
        // 1 x 1 until the next resize; nudge it as a user would.
        window->setSize (1121, 511);
        window->setSize (1120, 510);
        screen = settle (*window, [] (const auto& s) { return s.drawnExtent() == std::make_pair (1120, 510); });
    }
    EXPECT_EQ (screen.drawnExtent(), std::make_pair (1120, 510));
    EXPECT_TRUE (showsSomething (screen));
    saveScreenshot (screen, "live-" + format + "-1120x510");

    const int blocks = audio.blocks.load();
    EXPECT_GE (blocks * 512, kLoadSeconds * 48000) << "ten seconds of audio or more went through in "
                                                   << kLoadLimitSeconds << " s";
    window.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
}

namespace
{
/** A fresh folder, deleted with everything in it at the end of the scope. */
struct TemporaryFolder
{
    TemporaryFolder() { folder.createDirectory(); }
    ~TemporaryFolder() { folder.deleteRecursively(); }
    const juce::File folder = juce::File::createTempFile ("velmora-home");
};

/** Feeds a named pipe with loud stereo audio (32-bit float, interleaved) at
    about real-time pace, reopening it whenever its reader goes away. */
class LoudPipeWriter
{
public:
    explicit LoudPipeWriter (const juce::File& fifo) : path (fifo.getFullPathName().toStdString())
    {
        thread = std::thread ([this] { run(); });
    }

    ~LoudPipeWriter()
    {
        stop = true;
        // A writer waiting in open() for a reader is released by one.
        const int releaser = ::open (path.c_str(), O_RDONLY | O_NONBLOCK);
        thread.join();
        if (releaser >= 0)
            ::close (releaser);
    }

    std::atomic<long long> framesWritten { 0 };

private:
    void run()
    {
        constexpr int frames = 480; // 10 ms at 48 kHz, written whole (below the pipe's atomic size)
        std::vector<float> block (2 * frames);
        double t = 0.0;
        auto next = std::chrono::steady_clock::now();
        while (! stop)
        {
            const int fd = ::open (path.c_str(), O_WRONLY);
            if (fd < 0)
                return;
            while (! stop)
            {
                for (int i = 0; i < frames; ++i, t += 1.0 / 48000.0)
                {
                    // Up to +4 dB over full scale, swelling twice a second.
                    const double swell = 0.55 + 0.45 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.5 * t);
                    const auto v = (float) (1.6 * swell * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t));
                    block[(size_t) (2 * i)] = v;
                    block[(size_t) (2 * i + 1)] = -0.8f * v;
                }
                const auto bytes = (ssize_t) (block.size() * sizeof (float));
                if (::write (fd, block.data(), (size_t) bytes) != bytes)
                    break; // the reader went away
                framesWritten += frames;
                next += std::chrono::milliseconds (10);
                std::this_thread::sleep_until (next);
            }
            ::close (fd);
            next = std::chrono::steady_clock::now();
        }
    }

    std::string path;
    std::atomic<bool> stop { false };
    std::thread thread;
};
} // namespace

TEST (StandaloneApp, WindowShowsTenSecondsOfLoudAudio)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display (the test suite runs this under xvfb-run)";
    velmora::test::tolerateXErrors();
    ::signal (SIGPIPE, SIG_IGN); // a pipe whose reader has gone must fail a write, not end the test

    // A home of its own: ALSA's default device reads loud audio from a pipe
    // and drops the output, and the application's settings let input through.
    const TemporaryFolder home;
    const auto fifo = home.folder.getChildFile ("loud.f32");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (home.folder.getChildFile (".asoundrc").replaceWithText (
        "pcm.!default {\n"
        "    type asym\n"
        "    playback.pcm \"null\"\n"
        "    capture.pcm { type file slave.pcm \"null\" file \"/dev/null\" infile \"" + fifo.getFullPathName() + "\" format \"raw\" }\n"
        "}\n", false, false, "\n"));
    const auto settings = home.folder.getChildFile (".config/Velmora.settings");
    ASSERT_TRUE (settings.create());
    ASSERT_TRUE (settings.replaceWithText (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"shouldMuteInput\" val=\"0\"/>\n</PROPERTIES>\n",
        false, false, "\n"));

    LoudPipeWriter writer (fifo);
    const velmora::test::CloseProtocolAtoms closeProtocol;
    juce::ChildProcess app;
    ASSERT_TRUE (app.start (juce::StringArray { "/usr/bin/env", "HOME=" + home.folder.getFullPathName(),
                                                  juce::String (velmora::test::standaloneApp()) },
                            juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    // Whatever happens below, the application does not outlive the test.
    const std::unique_ptr<juce::ChildProcess, void (*) (juce::ChildProcess*)> ender (
        &app, [] (juce::ChildProcess* p) { if (p->isRunning()) p->kill(); });

    unsigned long window = 0;
    for (int i = 0; i < 150 && window == 0 && app.isRunning(); ++i)
    {
        juce::Thread::sleep (100);
        window = velmora::test::findWindowNamed ("Velmora");
    }
    if (window == 0)
    {
        app.kill(); // its output can be read to the end only once it has gone
        FAIL() << "the application's window did not appear: " << app.readAllProcessOutput();
    }
    // The pipe takes no more than the application reads: ten seconds, and at
    // least ten seconds of audio through it however slow the machine.
    const auto framesAtOpen = writer.framesWritten.load();
    const auto taken = [&] { return writer.framesWritten.load() - framesAtOpen; };
    const auto start = juce::Time::getMillisecondCounter();
    const auto elapsed = [start] { return (int) (juce::Time::getMillisecondCounter() - start); };
    while ((elapsed() < kLoadSeconds * 1000 || taken() < (long long) kLoadSeconds * 48000)
           && elapsed() < kLoadLimitSeconds * 1000 && app.isRunning())
        juce::Thread::sleep (100);
    EXPECT_TRUE (app.isRunning()) << "still running after ten seconds of loud audio";
    EXPECT_GE (taken(), (long long) kLoadSeconds * 48000) << "the application took ten seconds of audio in";

    const auto screen = velmora::test::readWindowPixels (window);
    EXPECT_GE (screen.drawnExtent().first, 1120);
    EXPECT_GE (screen.drawnExtent().second, 510);
    EXPECT_TRUE (showsSomething (screen));
    saveScreenshot (screen, "live-standalone-1120x510");

    // Closed as a user closes it; a leak found at exit would make the exit code non-zero.
    EXPECT_TRUE (velmora::test::askToClose (window));
    const bool finished = app.waitForProcessToFinish (20000);
    if (! finished)
        app.kill();
    const auto output = app.readAllProcessOutput();
    EXPECT_TRUE (finished) << "the application quit when its window was closed: " << output;
    if (finished)
        EXPECT_EQ (app.getExitCode(), 0u) << output;
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, ::testing::ValuesIn (formats()),
                          [] (const auto& info) { return std::string (info.param.name); });

namespace
{
/** Ends every child process still running. The framework asks gsettings for
    the desktop's theme through a child it waits for only 200 ms; with the
    sanitizer runtime preloaded, a child forked while another thread allocates
    can spin for ever before it runs gsettings. No test leaves one behind. */
void endLeftoverChildren()
{
    // Plain system calls: at this point the preloaded runtime and the libraries'
    // exit-time clean-up must find the process as the tests left it.
    const auto self = ::getpid();
    DIR* proc = ::opendir ("/proc");
    if (proc == nullptr)
        return;
    while (const auto* entry = ::readdir (proc))
    {
        const auto pid = (pid_t) std::strtol (entry->d_name, nullptr, 10);
        if (pid <= 0)
            continue;
        char path[64];
        std::snprintf (path, sizeof (path), "/proc/%d/stat", (int) pid);
        const int fd = ::open (path, O_RDONLY);
        if (fd < 0)
            continue;
        char stat[512] {};
        const auto n = ::read (fd, stat, sizeof (stat) - 1);
        ::close (fd);
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const char* nameEnd = n > 0 ? std::strrchr (stat, ')') : nullptr;
        if (nameEnd == nullptr || nameEnd[1] == 0 || nameEnd[2] == 0)
            continue;
        if ((pid_t) std::strtol (nameEnd + 4, nullptr, 10) == self)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }
    ::closedir (proc);
}
} // namespace

int main (int argc, char** argv)
{
    // The plug-ins loaded here (the preset strip of their windows) must not
    // read the user's real folders either.
    const velmora::test::TemporaryHome home;
    if (! home.isValid())
        return 1;
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    const int result = RUN_ALL_TESTS();
    endLeftoverChildren();
    return result;
}
