// What an open plug-in window costs a host: the built VST3 loaded through
// JUCE's own hosting, loud audio processed on a thread of its own paced in
// real time, and the host's message thread (which also runs the plug-in's
// timers, painting and blits once its window is attached) measured in CPU
// time per second of wall time, with the window closed, open at the design
// size and open at the largest size. Rounds alternate the three, so a busy
// machine weighs on all of them alike; each round's "extra" is the open
// window's figure less the closed one of the same round.
//
//   xvfb-run -a -s "-screen 0 1920x1200x24" velmora_hosted_window_bench [--seconds N] [--rounds R]
#include <juce_audio_processors/juce_audio_processors.h>

#include "BundlePaths.h"
#include "LoudMix.h"
#include "TemporaryHome.h"
#include "WindowPixels.h"
#include "bench/ThreadCpuClock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

/** Processes the loud mix block by block at the pace of a real audio device. */
class PacedAudio
{
public:
    explicit PacedAudio (juce::AudioPluginInstance& p)
        : plugin (p), programme (velmora::test::loudMix (kRate, (int) kRate * 8))
    {
        plugin.setRateAndBufferSizeDetails (kRate, kBlock);
        plugin.prepareToPlay (kRate, kBlock);
        thread = std::thread ([this] { run(); });
    }

    ~PacedAudio()
    {
        stop = true;
        thread.join();
        plugin.releaseResources();
    }

    std::atomic<long long> blocks { 0 };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        using Clock = std::chrono::steady_clock;
        const auto period = std::chrono::duration<double> (kBlock / kRate);
        const auto start = Clock::now();
        int position = 0;
        for (long long n = 0; ! stop; ++n)
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, programme, ch, position, kBlock);
            position = (position + kBlock) % (programme.getNumSamples() - kBlock);
            plugin.processBlock (buffer, midi);
            blocks = n + 1;
            std::this_thread::sleep_until (start + std::chrono::duration_cast<Clock::duration> ((double) (n + 1) * period));
        }
    }

    juce::AudioPluginInstance& plugin;
    juce::AudioBuffer<float> programme;
    std::atomic<bool> stop { false };
    std::thread thread;
};

/** Pumps the message loop for `seconds` of wall time; returns the calling
    thread's CPU milliseconds per wall second over that time. */
double messageThreadMsPerSecond (double seconds)
{
    const auto cpu0 = velmora::bench::threadCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    const auto wallSeconds = [&]
    { return std::chrono::duration<double> (std::chrono::steady_clock::now() - wall0).count(); };
    while (wallSeconds() < seconds)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    return 1000.0 * (velmora::bench::threadCpuSeconds() - cpu0) / wallSeconds();
}

struct Spread
{
    double median, low, high;
};

Spread spreadOf (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const size_t n = v.size();
    const double median = n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    return { median, v.front(), v.back() };
}

int intArgument (int argc, char** argv, const char* name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (juce::String (argv[i]) == name)
            return juce::jmax (1, juce::String (argv[i + 1]).getIntValue());
    return fallback;
}
} // namespace

int main (int argc, char** argv)
{
    // No user folder is touched, and the window's update check stays on this machine.
    const velmora::test::TemporaryHome home;
    for (const char* proxy : { "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
        setenv (proxy, "http://127.0.0.1:9", 1);
    setenv ("no_proxy", "", 1);
    setenv ("NO_PROXY", "", 1);

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        std::fprintf (stderr, "needs a display: run it under xvfb-run\n");
        return 1;
    }
    const int seconds = intArgument (argc, argv, "--seconds", 5);
    const int rounds = intArgument (argc, argv, "--rounds", 5);

    juce::ScopedJuceInitialiser_GUI gui;
    velmora::test::tolerateXErrors();

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, juce::File (velmora::test::vst3Bundle()).getFullPathName());
    if (found.size() != 1)
    {
        std::fprintf (stderr, "no plug-in in %s\n", velmora::test::vst3Bundle().c_str());
        return 1;
    }
    juce::String error;
    auto plugin = format.createInstanceFromDescription (*found[0], kRate, kBlock, error);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "cannot load the plug-in: %s\n", error.toRawUTF8());
        return 1;
    }
    PacedAudio audio (*plugin);

    struct Phase
    {
        const char* name;
        int width, height; // 0: no window
    };
    const Phase phases[] { { "closed", 0, 0 }, { "open 1120x510", 1120, 510 }, { "open 1600x729", 1600, 729 } };
    std::map<std::string, std::vector<double>> figures, extras;

    std::printf ("message thread CPU, ms per second (%d s per figure, %d rounds)\n", seconds, rounds);
    for (int round = 1; round <= rounds; ++round)
    {
        double closed = 0.0;
        for (const auto& phase : phases)
        {
            std::unique_ptr<juce::AudioProcessorEditor> window;
            if (phase.width > 0)
            {
                window.reset (plugin->createEditorIfNeeded());
                if (window == nullptr)
                {
                    std::fprintf (stderr, "the plug-in opened no window\n");
                    return 1;
                }
                window->addToDesktop (0);
                window->setTopLeftPosition (0, 0);
                window->setVisible (true);
                window->setSize (phase.width, phase.height);
            }
            // Settle: the window's first paints, the meters up and moving.
            messageThreadMsPerSecond (2.0);
            const double ms = messageThreadMsPerSecond ((double) seconds);
            if (window != nullptr && (window->getWidth() != phase.width || window->getHeight() != phase.height))
                std::fprintf (stderr, "window at %d x %d instead\n", window->getWidth(), window->getHeight());
            figures[phase.name].push_back (ms);
            if (phase.width == 0)
                closed = ms;
            else
                extras[phase.name].push_back (ms - closed);
            std::printf ("round %d  %-14s %7.1f\n", round, phase.name, ms);
            std::fflush (stdout);
            window.reset();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        }
    }

    std::printf ("\n%-22s %8s %8s %8s\n", "", "median", "min", "max");
    for (const auto& phase : phases)
    {
        const auto s = spreadOf (figures[phase.name]);
        std::printf ("%-22s %8.1f %8.1f %8.1f\n", phase.name, s.median, s.low, s.high);
    }
    for (const auto& phase : phases)
        if (phase.width > 0)
        {
            const auto s = spreadOf (extras[phase.name]);
            std::printf ("extra, %-15s %8.1f %8.1f %8.1f\n", phase.name, s.median, s.low, s.high);
        }
    const double audioSeconds = (double) audio.blocks.load() * kBlock / kRate;
    std::printf ("\naudio processed: %.1f s\n", audioSeconds);
    return 0;
}
