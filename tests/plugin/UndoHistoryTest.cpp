// The undo history under host automation: bounded whatever the time and the
// number of automated parameters, while an editor gesture's undo still
// restores the values from before it and its redo the values after it.
//
// Automation as the formats do it: a new value for each automated parameter
// every block, set as the VST3 and LV2 wrappers set them from the audio
// thread, and the parameter tree catching up every 20 ms, as its own timer
// does on the message thread (copying the state runs the same catch-up). The
// two alternate here as they do in a host, in simulated time.
#include <gtest/gtest.h>

#include "ProcessorTestUtils.h"

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kFlushesPerSecond = 50;

const std::vector<std::string> kAutomated { "inputGain", "attack", "release", "stereoLink", "characterMix",
                                            "msMode", "autoRelease", "detection", "lookahead" };

struct Automation
{
    explicit Automation (NewProjectAudioProcessor& p, std::vector<std::string> ids = kAutomated) : processor (p)
    {
        for (const auto& id : ids)
            params.push_back (p.apvts.getParameter (id));
    }

    /** Runs `seconds` of automation: every automated parameter follows its own
        slow sine, a block at a time, and the tree catches up every 20 ms and
        once more at the end (so that the tree and the parameters agree). */
    void run (double seconds)
    {
        const double end = time + seconds;
        while (time < end)
        {
            time += kBlock / kRate;
            for (std::size_t k = 0; k < params.size(); ++k)
            {
                const auto v = (float) (0.5 + 0.5 * std::sin (time * (0.7 + 0.13 * (double) k)));
                if (k % 2 == 0)
                    params[k]->setValueNotifyingHost (v);   // as the LV2 wrapper does
                else
                {
                    params[k]->setValue (v);                // as the VST3 wrapper does
                    params[k]->sendValueChangedMessageToListeners (v);
                }
            }
            if (time >= nextFlush)
            {
                processor.apvts.copyState();
                nextFlush += 1.0 / kFlushesPerSecond;
            }
        }
        processor.apvts.copyState();
    }

    NewProjectAudioProcessor& processor;
    std::vector<juce::RangedAudioParameter*> params;
    double time = 0.0, nextFlush = 0.0;
};

std::map<std::string, float> rawValues (NewProjectAudioProcessor& p)
{
    std::map<std::string, float> values;
    for (const auto* id : velmora::ParamIds::all)
        values[id] = p.apvts.getRawParameterValue (id)->load();
    return values;
}

void expectValues (const std::map<std::string, float>& actual, const std::map<std::string, float>& expected, const char* when)
{
    for (const auto& [id, value] : expected)
        EXPECT_NEAR (actual.at (id), value, 1.0e-4f * std::max (1.0f, std::abs (value))) << id << " " << when;
}

/** An editor control's gesture, through the same attachment the editor's controls use. */
void gesture (NewProjectAudioProcessor& p, Automation& automation, const char* id, std::vector<float> rawSteps)
{
    auto* param = p.apvts.getParameter (id);
    juce::ParameterAttachment attachment (*param, [] (float) {}, &p.undoManager);
    attachment.beginGesture();
    for (float raw : rawSteps)
    {
        attachment.setValueAsPartOfGesture (raw);
        automation.run (0.1);
    }
    attachment.endGesture();
}
} // namespace

TEST (UndoHistory, StaysBoundedUnderAutomationOfAnyLength)
{
    // Units as the undo manager counts them (about bytes): one record per
    // parameter is well under this, ten minutes of alternating changes far over.
    constexpr int kBound = 4096;

    for (const std::size_t automated : { (std::size_t) 3, kAutomated.size() })
    {
        NewProjectAudioProcessor p;
        Automation automation (p, std::vector<std::string> (kAutomated.begin(), kAutomated.begin() + (long) automated));
        automation.run (60.0);
        const auto afterAMinute = p.undoManager.getNumberOfUnitsTakenUpByStoredCommands();
        EXPECT_LE (afterAMinute, kBound) << automated << " parameters";

        automation.run (9 * 60.0);
        EXPECT_EQ (p.undoManager.getNumberOfUnitsTakenUpByStoredCommands(), afterAMinute)
            << automated << " parameters: the history grew from the first minute to the tenth";
        EXPECT_LE (p.undoManager.getNumActionsInCurrentTransaction(), 2) << automated << " parameters";
        EXPECT_TRUE (p.undoManager.canUndo());
    }

    // With gestures now and then, and an undo now and then, each starting a
    // transaction that automation then joins: bounded by the undo manager's
    // own limit on what it keeps.
    NewProjectAudioProcessor p;
    Automation automation (p);
    for (int minute = 0; minute < 10; ++minute)
    {
        for (int i = 0; i < 6; ++i)
        {
            gesture (p, automation, "ceiling", { -2.0f - (float) i, -3.0f - (float) i });
            automation.run (9.8);
        }
        p.undoManager.undo();
        automation.run (1.0);
    }
    EXPECT_LE (p.undoManager.getNumberOfUnitsTakenUpByStoredCommands(), 30000 + kBound);
}

TEST (UndoHistory, GestureUndoUnderAutomationRestoresTheValuesFromBeforeIt)
{
    NewProjectAudioProcessor p;
    Automation automation (p);
    automation.run (5.0);

    const auto beforeFirst = rawValues (p);
    gesture (p, automation, "ceiling", { -2.0f, -4.5f, -6.0f });
    automation.run (30.0);   // automation joins the gesture's transaction
    const auto afterFirst = rawValues (p);
    ASSERT_FLOAT_EQ (afterFirst.at ("ceiling"), -6.0f);

    const auto beforeSecond = rawValues (p);
    gesture (p, automation, "character", { 2.0f, 3.0f });
    automation.run (30.0);
    const auto afterSecond = rawValues (p);
    ASSERT_FLOAT_EQ (afterSecond.at ("character"), 3.0f);

    // Undo takes back the second gesture's transaction: every value it
    // recorded (the gesture's and the automated ones) as it was before it.
    ASSERT_TRUE (p.undoManager.undo());
    expectValues (rawValues (p), beforeSecond, "after one undo");
    ASSERT_TRUE (p.undoManager.undo());
    expectValues (rawValues (p), beforeFirst, "after two undos");
    EXPECT_FLOAT_EQ (rawValues (p).at ("ceiling"), -1.0f);

    // Redo gives back each transaction's values as they were at its end (the
    // first one ended where the second began).
    ASSERT_TRUE (p.undoManager.redo());
    expectValues (rawValues (p), beforeSecond, "after one redo");
    ASSERT_TRUE (p.undoManager.redo());
    expectValues (rawValues (p), afterSecond, "after two redos");
    EXPECT_FALSE (p.undoManager.canRedo());
}
