#pragma once
// A plug-in window over a processor that plays a loud programme, ticked as its
// timer would tick it: the meters, read-outs and display move as in a session.
// Shared by the window tests, the window gallery, the README picture and the
// benchmarks. Message thread; the processing runs on the same thread here.
#include "LoudMix.h"
#include "OfflineUpdateCheck.h"
#include "editor/PluginEditor.h"

#include <memory>

namespace velmora::test
{
class WindowInMotion
{
public:
    static constexpr double kRate = 48000.0;
    static constexpr int kBlock = 512;

    explicit WindowInMotion (NewProjectAudioProcessor& p, int width = 1120, int height = 510)
        : processor (p), programme (loudMix (kRate, (int) kRate * 8))
    {
        processor.prepareToPlay (kRate, kBlock);
        editor.reset (dynamic_cast<NewProjectAudioProcessorEditor*> (processor.createEditor()));
        editor->setSize (width, height);
    }

    ~WindowInMotion()
    {
        editor.reset();
        processor.releaseResources();
    }

    /** Plays what one tick (1/30 s) covers, in whole blocks. */
    void play()
    {
        samplesOwed += kRate / 30.0;
        while (samplesOwed >= kBlock)
        {
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, programme, ch, position, kBlock);
            position = (position + kBlock) % (programme.getNumSamples() - kBlock);
            processor.processBlock (block, midi);
            samplesOwed -= kBlock;
        }
    }

    /** Plays and ticks `ticks` times. The true-peak analysis runs on its own
        threads, so a short wait per tick lets its results arrive as in real
        time. */
    void run (int ticks, int waitMsPerTick = 0)
    {
        for (int i = 0; i < ticks; ++i)
        {
            play();
            if (waitMsPerTick > 0)
                juce::Thread::sleep (waitMsPerTick);
            editor->timerCallback();
        }
    }

    /** The window as the screen would show it. */
    juce::Image snapshot() const { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

    NewProjectAudioProcessor& processor;
    std::unique_ptr<NewProjectAudioProcessorEditor> editor;

private:
    juce::AudioBuffer<float> programme;
    juce::AudioBuffer<float> block { 2, kBlock };
    juce::MidiBuffer midi;
    int position = 0;
    double samplesOwed = 0.0;
};
} // namespace velmora::test
