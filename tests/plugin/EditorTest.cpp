// The plug-in window over a real processor, headless: construction, size
// limits, the controls' bindings and texts, and what every header and
// monitoring button does. The test main points the home folder elsewhere.
#include "editor/PluginEditor.h"
#include "editor/ParameterAccess.h"
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

using velmora::test::click;
using velmora::test::pumpFor;
using velmora::test::setRaw;

namespace
{
// Builds a juce::String from UTF-8 bytes, for expected tooltip texts that contain characters
// beyond ASCII.
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

// Reads the parameter's atomic raw value in real units, not normalised. For example, the fourth
// oversampling choice reads as 3.0.
float raw (NewProjectAudioProcessor& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); }

// Each test gets a fresh processor. Windows from open() are locals of the test body, so they are
// destroyed before the fixture and its processor.
class EditorTest : public ::testing::Test
{
protected:
    std::unique_ptr<NewProjectAudioProcessorEditor> open()
    {
        auto* e = dynamic_cast<NewProjectAudioProcessorEditor*> (processor.createEditor());
        // The check shows that createEditor returns this editor type, not just any
        // AudioProcessorEditor.
        EXPECT_NE (e, nullptr) << "createEditor returns the plug-in's own window";
        return std::unique_ptr<NewProjectAudioProcessorEditor> (e);
    }

    NewProjectAudioProcessor processor;
};
} // namespace

//==============================================================================
TEST_F (EditorTest, OpensAtTheDesignSizeWithinItsLimits)
{
    auto editor = open();
    EXPECT_EQ (editor->getWidth(), 1120);
    EXPECT_EQ (editor->getHeight(), 510);
    EXPECT_TRUE (editor->isResizable());
    EXPECT_EQ (editor->getConstrainer(), &editor->constrainer);
    // The fixed ratio is 1120 / 510, held at float precision.
    EXPECT_EQ (editor->constrainer.getFixedAspectRatio(), 2.1960785388946533);
    EXPECT_EQ (&editor->getLookAndFeel(), &editor->lnf);
    EXPECT_EQ (editor->tooltipWindow.getParentComponent(), editor.get());
    EXPECT_FALSE (editor->aboutOverlay.isVisible());
    EXPECT_FALSE (editor->updateBadge.isVisible());
    EXPECT_FALSE (editor->updateBadge.isEnabled());
    EXPECT_TRUE (editor->presetStrip.isVisible());

    // Through the framework's constrained resizing, as the corner and hosts do:
    // a size set as a whole gets the largest size at the ratio that fits.
    for (auto [asked, expected] : { std::pair { juce::Rectangle<int> (0, 0, 2400, 1400), juce::Point<int> (1600, 729) },
                                    std::pair { juce::Rectangle<int> (0, 0, 300, 100), juce::Point<int> (820, 373) },
                                    std::pair { juce::Rectangle<int> (0, 0, 1000, 700), juce::Point<int> (1000, 455) },
                                    std::pair { juce::Rectangle<int> (0, 0, 2000, 500), juce::Point<int> (1098, 500) },
                                    std::pair { juce::Rectangle<int> (0, 0, 700, 900), juce::Point<int> (820, 373) } })
    {
        // For example, 2400 x 1400 is capped at width 1600, and 1600 / 2.196 rounds to 729. 300 x
        // 100 rises to the 820 x 373 minimum. 2000 x 500 keeps the height, and 500 * 2.196 gives
        // 1098. 1000 x 700 keeps the width and gets 455.
        editor->setBoundsConstrained (asked);
        EXPECT_EQ (editor->getWidth(), expected.x) << asked.toString();
        EXPECT_EQ (editor->getHeight(), expected.y) << asked.toString();
        // The look-and-feel scale is the width over 1120, for example 820 / 1120 ≈ 0.732.
        EXPECT_EQ (editor->lnf.scale, (float) expected.x / 1120.0f);
    }
    // In between, the ratio holds whichever side the framework adjusts.
    for (auto asked : { juce::Rectangle<int> (0, 0, 1400, 637), juce::Rectangle<int> (0, 0, 1400, 700),
                        juce::Rectangle<int> (0, 0, 900, 500) })
    {
        editor->setBoundsConstrained (asked);
        // These sizes may round either side, so only the ratio is checked, within 0.005 of 1120 /
        // 510.
        EXPECT_NEAR ((double) editor->getWidth() / editor->getHeight(), 1120.0 / 510.0, 0.005) << asked.toString();
    }
}

// A host that sets the size without asking the constrainer first (through the
// VST3 wrapper's content, or by resizing the window while it lays out its own,
// as Ardour does, starting at 1 x 1): the window lays itself out at the size
// kept, in the corner of what holds it, and tells nobody. Telling the holder
// would resize the host's window to sizes the host never meant to keep.
TEST_F (EditorTest, WindowKeepsItsProportionsWhenTheHostSetsAnySize)
{
    // Holder records childBoundsChanged only when it did not set the bounds itself. The
    // ScopedValueSetter raises settingChild for the length of setBounds, so only a notice the
    // window sends back on its own lands in told.
    struct Holder : juce::Component
    {
        void setChildSize (juce::Component& child, int w, int h)
        {
            const juce::ScopedValueSetter<bool> busy (settingChild, true);
            child.setBounds (0, 0, w, h);
        }
        void childBoundsChanged (juce::Component* child) override
        {
            if (! settingChild)
                told.push_back (child->getBounds());
        }
        bool settingChild = false;
        std::vector<juce::Rectangle<int>> told;
    } holder;

    auto editor = open();
    // A second window, sized plainly with setSize, gives the layout expected at each kept size.
    auto reference = open();
    holder.setSize (2000, 1000);
    holder.addAndMakeVisible (*editor);
    struct Case
    {
        int w, h, keptW, keptH;
    };
    // For example, 900 x 444 keeps the width, and 900 / 2.196 rounds to 410. 1300 x 510 keeps the
    // height, which gives width 1120. 1232 x 561 is exactly 1.1 times the design size. 1000 x 456
    // is one pixel from the 455 the ratio gives, so it is kept. 1 x 1 rises to the minimum.
    const Case cases[] {
        { 1000, 700, 1000, 455 }, { 900, 444, 900, 410 }, { 2000, 500, 1098, 500 }, { 700, 900, 820, 373 },
        { 400, 300, 820, 373 }, { 1900, 1000, 1600, 729 }, { 1300, 510, 1120, 510 },
        { 1232, 561, 1232, 561 }, { 1000, 456, 1000, 456 },   // within a pixel of the ratio: kept as asked
        { 1, 1, 820, 373 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.w) + " x " + std::to_string (c.h));
        holder.told.clear();
        holder.setChildSize (*editor, c.w, c.h);
        // The window stays at the holder's origin with the kept size, not the size the holder set.
        EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, c.keptW, c.keptH));
        EXPECT_EQ (editor->lnf.scale, (float) c.keptW / 1120.0f);
        reference->setSize (c.keptW, c.keptH);
        // Matching the reference's child bounds shows the window laid itself out at the kept size.
        EXPECT_EQ (editor->presetStrip.getBounds(), reference->presetStrip.getBounds()) << "laid out as at the size kept";
        EXPECT_EQ (editor->monoButton.getBounds(), reference->monoButton.getBounds()) << "laid out as at the size kept";
        EXPECT_EQ (editor->releaseSlider.getBounds(), reference->releaseSlider.getBounds()) << "laid out as at the size kept";

        // pumpFor runs before the check, so a notice sent asynchronously would also land in told.
        velmora::test::pumpFor (30);
        EXPECT_TRUE (holder.told.empty()) << "the holder is not told";
    }
    holder.removeChildComponent (editor.get());
}

TEST_F (EditorTest, ConstrainerKeepsLimitsRatioAndOrigin)
{
    auto editor = open();
    // The window's own constrainer is tested directly through checkBounds.
    auto& c = editor->constrainer;
    const juce::Rectangle<int> screen (0, 0, 1920, 1080);
    struct Case
    {
        const char* what;
        juce::Rectangle<int> proposed, limits;
        juce::Rectangle<int> expected;
    };
    const Case cases[] {
        { "too large", { 10, 20, 3000, 2000 }, screen, { 10, 20, 1600, 729 } },
        { "too small", { 10, 20, 100, 40 }, screen, { 10, 20, 820, 373 } },
        { "negative origin", { -40, -7, 1120, 510 }, screen, { 0, 0, 1120, 510 } },
        { "origin before the limits", { 5, 5, 1120, 510 }, { 100, 50, 1820, 1030 }, { 100, 50, 1120, 510 } },
        { "empty limits", { -40, -7, 1120, 510 }, {}, { 0, 0, 1120, 510 } },
    };
    for (const auto& k : cases)
    {
        auto bounds = k.proposed;
        // checkBounds adjusts the proposed rectangle in place, given the previous bounds, the
        // limits and four flags for dragged edges. All four flags are false, as for a size set as
        // a whole. A negative origin moves to 0,0, an origin before the limits moves to their
        // corner, and empty limits still give 0,0.
        c.checkBounds (bounds, { 0, 0, 1120, 510 }, k.limits, false, false, false, false);
        EXPECT_EQ (bounds.toString(), k.expected.toString()) << k.what;
    }
}

TEST_F (EditorTest, TooltipsFollowTheSwitch)
{
    auto editor = open();
    auto& window = editor->tooltipWindow;
    // The tooltip window reads the switch through a pointer to the editor's tooltipsEnabled float.
    EXPECT_EQ (window.tooltipsEnabledFlag, &editor->tooltipsEnabled);
    // Without a focused window the framework itself shows no tip; with the
    // switch on the window asks the framework, with it off it never does.
    for (auto [flag, asksFramework] : { std::pair { 1.0f, true }, std::pair { 0.5f, true },
                                        std::pair { 0.49f, false }, std::pair { 0.0f, false } })
    {
        // The switch counts as on from 0.5 upward, so 0.5 asks the framework and 0.49 does not.
        editor->tooltipsEnabled = flag;
        for (juce::Component* c : { (juce::Component*) &editor->resetButton, (juce::Component*) &editor->presetStrip.nameButton })
        {
            // The qualified call reaches the framework's own getTipFor and bypasses the window's
            // override, giving the expected text.
            const auto framework = window.juce::TooltipWindow::getTipFor (*c);
            // With the switch on, the override returns the framework's answer unchanged. With it
            // off, it returns an empty string.
            EXPECT_EQ (window.getTipFor (*c), asksFramework ? framework : juce::String()) << flag;
        }
    }

    // The tip texts the framework would show.
    EXPECT_EQ (editor->resetButton.getTooltip(), "Clears all meter readings and peak holds without changing any parameter settings.");
}

//==============================================================================
TEST_F (EditorTest, ControlsShowTheCurrentValuesAndFollowTheirParameters)
{
    // These values are set before opening, so the window must show them as it is constructed.
    setRaw (processor, "inputGain", 3.7f);
    setRaw (processor, "ceiling", -0.3f);
    setRaw (processor, "oversampling", 1.0f);
    auto editor = open();
    EXPECT_EQ (editor->inputGainValueLabel.getText(), "3.7 dB");
    EXPECT_EQ (editor->ceilingValueLabel.getText(), "-0.3 dB");
    // Box IDs are the choice index plus one: raw oversampling 1 is ID 2, shown as 2x.
    EXPECT_EQ (editor->oversamplingBox.getSelectedId(), 2);
    EXPECT_EQ (editor->lookaheadBox.getSelectedId(), 3);
    EXPECT_EQ (editor->oversamplingBox.getText(), "2x");

    // Choice box and parameter follow each other both ways.
    editor->oversamplingBox.setSelectedId (4, juce::sendNotificationSync);
    // Selecting ID 4 writes index 3 back to the parameter synchronously.
    EXPECT_EQ (raw (processor, "oversampling"), 3.0f);
    setRaw (processor, "lookahead", 4.0f);
    // A later parameter change updates the box text with no timer tick, and the gain label below
    // also follows.
    EXPECT_EQ (editor->lookaheadBox.getText(), "10.0 ms");

    setRaw (processor, "inputGain", 12.0f);
    EXPECT_EQ (editor->inputGainValueLabel.getText(), "12.0 dB");

    // Double-clicking any knob returns it to its parameter's default.
    const std::pair<juce::Slider*, const char*> knobs[] {
        { &editor->inputGainSlider, "inputGain" }, { &editor->ceilingSlider, "ceiling" },
        { &editor->attackSlider, "attack" }, { &editor->releaseSlider, "release" },
        { &editor->stereoLinkSlider, "stereoLink" }, { &editor->characterMixSlider, "characterMix" },
    };
    // For each knob: double-click return is on, the return value is the parameter's default mapped
    // from 0..1 into its real range, the style is rotary and there is no text box.
    for (auto [knob, id] : knobs)
    {
        auto* param = processor.apvts.getParameter (id);
        EXPECT_TRUE (knob->isDoubleClickReturnEnabled()) << id;
        EXPECT_FLOAT_EQ ((float) knob->getDoubleClickReturnValue(), param->convertFrom0to1 (param->getDefaultValue())) << id;
        EXPECT_EQ (knob->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag) << id;
        EXPECT_EQ (knob->getTextBoxPosition(), juce::Slider::NoTextBox) << id;
    }

    // The switches follow their parameters.
    setRaw (processor, "autoRelease", 0.0f);
    EXPECT_FALSE (editor->autoReleaseButton.getToggleState());
    click (editor->truePeakButton);
    // One click leaves True Peak at 0, so the test relies on it being on as the processor starts.
    EXPECT_EQ (raw (processor, "truePeak"), 0.0f);
}

TEST_F (EditorTest, ComponentIdsAndTooltips)
{
    // M/S mode is on before opening, and the msButton row is checked in that mode.
    setRaw (processor, "msMode", 1.0f);
    auto editor = open();
    auto& e = *editor;
    struct Row
    {
        juce::Component* c;
        const char* id;
        juce::String tip;
    };
    // Every listed component is read as a SettableTooltipClient.
    const auto tipOf = [] (juce::Component* c) { return dynamic_cast<juce::SettableTooltipClient*> (c)->getTooltip(); };
    // An empty ID marks a component without one. aboutZone is expected to carry no tooltip.
    const Row rows[] {
        { &e.undoButton, "undoArrow", "Undo the last parameter change." },
        { &e.redoButton, "redoArrow", "Redo the last undone parameter change." },
        { &e.abButton, "abToggle", "Stores two independent parameter snapshots so you can switch between and directly compare two settings." },
        { &e.resetButton, "", "Clears all meter readings and peak holds without changing any parameter settings." },
        { &e.peakButton, "", "Responds to instantaneous sample values, so individual peaks drive gain reduction more directly." },
        { &e.characterButton, "alwaysLit", "Applies transparent brickwall limiting with no added saturation or harmonic coloration." },
        { &e.bypassButton, "headerBypass", "Removes the plugin from the signal path entirely, including Trim. Output is the raw, latency-compensated input with no processing applied." },
        { &e.deltaButton, "deltaToggle", "Outputs the difference between the post-trim input and the processed output. Lets you hear only the changes made by the limiter and Character processing. If no processing is occurring, the output is silence." },
        { &e.monoButton, "", "Sums both channels to a mono signal. Used to check for phase cancellation or verify that the mix translates to mono playback systems." },
        { &e.displayZone, "invisible", "Switches the center display between Waveform and Oscilloscope. Waveform shows peak level over time; Oscilloscope shows the signal's waveform shape." },
        { &e.updateBadge, "aboutHitzone", "A new version of Velmora is available. Click to open the product page." },
        { &e.aboutZone, "aboutHitzone", "" },
        { &e.releaseSlider, "releaseKnob", "Controls how quickly gain returns after limiting. Shorter settings recover faster but can cause pumping on sustained material; longer settings recover more slowly. While Auto Release is on, the knob is ignored and the value below it shows the release time currently in use." },
        { &e.autoReleaseButton, "autoReleaseBtn", utf8 ("Automatically adjusts Release from 100\xe2\x80\x93" "600 ms based on how consistently the program stays near the Ceiling. Dense, sustained material leads to longer release times; sparse or transient material recovers faster. While Auto is on, the Release knob is ignored and the live value appears below it.") },
        { &e.msButton, "msToggle", utf8 ("Processes the stereo signal as Mid (L+R) and Side (L\xe2\x88\x92R), then converts it back to stereo. Link operates between Mid and Side. Switch to Stereo for conventional Left/Right processing.") },
        { &e.truePeakButton, "truePeakLamp", "Limits reconstructed inter-sample (true) peaks to the Ceiling. When off, the Ceiling applies to sample peaks only, so inter-sample peaks can exceed it." },
        { &e.integratedZone, "invisible", "Shows the overall loudness since the last reset, in LUFS (ITU-R BS.1770-4 gated integrated loudness). Near-silence is excluded, and so is anything more than 10 LU below the average of the rest, so quiet passages do not drag the number down." },
        { &e.grZone, "invisible", "Shows the deepest recent gain reduction, in dB. The value holds for 2 seconds, then returns gradually toward zero." },
        { &e.maxGrZone, "invisible", "The deepest gain reduction reached since the last reset." },
        { &e.truePeakStatZone, "invisibleTruePeakStat", "Shows the maximum reconstructed true peak across both output channels over the last 3 seconds, in dBTP." },
        { &e.psrZone, "invisible", "PSR (Peak-to-Short-term Loudness Ratio) shows how far the 3-second True Peak sits above Short-Term LUFS. Higher values mean more peak-to-loudness contrast." },
        { &e.lraZone, "invisible", "LRA (Loudness Range) shows how much loudness varies between quieter and louder sections of the program, in LU (Loudness Units). Higher values mean greater variation over time. It needs several seconds of varied material to stabilize." },
        { &e.tpClipStripZone, "invisibleTpClipStrip", "Lights when a channel's reconstructed final-output true peak reaches or exceeds 0 dBTP. Left and Right indicate independently and remain lit for 2 seconds after the most recent event." },
        { &e.outMeterZone, "invisibleOutMeterBars", "Left and Right bars show the sample peak level of each final output channel, in dBFS." },
        { &e.grMeterZone, "invisibleGrMeterBar", "Shows how much gain the limiter is currently reducing, in dB. The marker holds the deepest recent reduction." },
        { &e.tpMeterZone, "invisibleTpMeterBars", "Left and Right bars always show the reconstructed true peak of each final output channel, in dBTP, including inter-sample peaks. Each marker holds the recent maximum, and the horizontal reference line marks the current Ceiling setting. With True Peak off, the meters still show true peak, but the Ceiling is enforced against sample peaks only." },
        { &e.oversamplingBox, "", "Processes the limiter at a higher internal sample rate to reduce aliasing (unwanted digital artifacts). Higher settings use more CPU and add latency. True Peak protection works independently of this setting." },
        { &e.lookaheadBox, "", "Delays the audio so the limiter can react before peaks reach the output. Higher values improve transient control at the cost of additional latency. Changing this value causes a brief audio dropout." },
    };
    for (const auto& row : rows)
    {
        // Each failure message prints the other column, so the failing row can be found.
        EXPECT_EQ (row.c->getComponentID(), row.id) << row.tip;
        EXPECT_EQ (tipOf (row.c), row.tip) << row.id;
    }

    // The two texts beyond ASCII: one character each, the en dash and the minus sign.
    EXPECT_TRUE (tipOf (&e.autoReleaseButton).containsChar (0x2013));
    EXPECT_TRUE (tipOf (&e.msButton).containsChar (0x2212));
    // The minus sign's index equals the length of the ASCII text before it, so each escaped
    // sequence must count as a single character.
    EXPECT_EQ (tipOf (&e.msButton).indexOfChar (0x2212), juce::String ("Processes the stereo signal as Mid (L+R) and Side (L").length());

    // A combo box hands its tooltip to its label as well.
    for (auto* box : { &e.oversamplingBox, &e.lookaheadBox })
        for (auto* child : box->getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                EXPECT_EQ (label->getTooltip(), box->getTooltip());

    // Zones never toggle and buttons that act on click do not either.
    for (auto* b : { &e.displayZone, &e.integratedZone, &e.tpMeterZone, &e.abButton, &e.bypassButton,
                     &e.gainMatchButton, &e.deltaButton, &e.characterButton, &e.undoButton })
        EXPECT_FALSE (b->getClickingTogglesState()) << b->getButtonText();
    // Peak, RMS, Mono, M/S, Auto Release and True Peak switch their own toggle state when clicked.
    for (auto* b : { &e.peakButton, &e.rmsButton, &e.monoButton, &e.msButton, &e.autoReleaseButton, &e.truePeakButton })
        EXPECT_TRUE (b->getClickingTogglesState()) << b->getButtonText();
}

//==============================================================================
TEST_F (EditorTest, BypassModeButtonsAreExclusive)
{
    auto editor = open();
    // Index 0 is null because mode 0 has no button, and k starts at 1.
    juce::TextButton* const buttons[] { nullptr, &editor->bypassButton, &editor->gainMatchButton, &editor->deltaButton };
    // mode before the click x the button's mode -> mode after
    const int expected[4][4] = {
        { 0, 1, 2, 3 },
        { 0, 0, 2, 3 },
        { 0, 1, 0, 3 },
        { 0, 1, 2, 0 },
    };
    // Every mode meets every button. Clicking the active mode's button returns to 0, and any other
    // button sets its own mode. For example, mode 2 with Bypass gives 1, and mode 2 with Gain
    // Match gives 0.
    for (int before = 0; before < 4; ++before)
        for (int k = 1; k <= 3; ++k)
        {
            setRaw (processor, "bypassMode", (float) before);
            click (*buttons[k]);
            EXPECT_EQ (raw (processor, "bypassMode"), (float) expected[before][k]) << before << " x " << k;
        }

    // The lit states follow the parameter.
    setRaw (processor, "bypassMode", 3.0f);
    // The lit states refresh on the timer tick, so each parameter change is followed by one.
    editor->timerCallback();
    EXPECT_TRUE (editor->deltaButton.getToggleState());
    EXPECT_FALSE (editor->bypassButton.getToggleState());
    setRaw (processor, "bypassMode", 0.0f);
    editor->timerCallback();
    for (auto* b : { &editor->bypassButton, &editor->gainMatchButton, &editor->deltaButton })
        EXPECT_FALSE (b->getToggleState());
}

TEST_F (EditorTest, ABSwitchBringsBackSettingsAndIdentityAndKeepsTheBypassMode)
{
    auto editor = open();
    auto& strip = editor->presetStrip;
    EXPECT_EQ (editor->abButton.getButtonText(), "A");

    setRaw (processor, "inputGain", 5.0f);
    setRaw (processor, "character", 3.0f);
    strip.hasIdentity = true;
    strip.displayName = "Alpha";
    strip.presetKindIndex = 1;
    // A one-entry reference snapshot; its size is checked after the round trip.
    strip.referenceSnapshot = { { "inputGain", processor.apvts.getParameter ("inputGain")->getValue() } };
    // Mode 2 is set while A is active, and both switches must carry it over unchanged.
    setRaw (processor, "bypassMode", 2.0f);

    // Anyone listening to the bypass mode hears nothing during the switch.
    struct Counter : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override { ++changes; }
        void parameterGestureChanged (int, bool) override {}
        int changes = 0;
    } bypassChanges;
    auto* bypass = processor.apvts.getParameter ("bypassMode");
    bypass->addListener (&bypassChanges);

    click (editor->abButton); // to B: the settings B held when the window opened
    EXPECT_TRUE (processor.abActiveIsB);
    EXPECT_EQ (editor->abButton.getButtonText(), "B");
    // B holds the values from when the window opened, 0 for inputGain and character, while A's 5
    // and 3 are kept aside.
    EXPECT_EQ (raw (processor, "inputGain"), 0.0f);
    EXPECT_EQ (raw (processor, "character"), 0.0f);
    EXPECT_EQ (raw (processor, "bypassMode"), 2.0f);
    // A's preset identity moves into slotA, and the strip shows none while B is active.
    EXPECT_FALSE (strip.hasIdentity);
    EXPECT_EQ (processor.slotA.displayName, "Alpha");
    // No undo history, also once the tree has caught up with the parameters
    // (copying the state flushes them into the tree, through the undo manager).
    processor.apvts.copyState();
    // copyState pushes pending parameter changes into the tree through the undo manager, so
    // canUndo staying false means the switch left no undo step.
    EXPECT_FALSE (processor.undoManager.canUndo());

    // This change is made while B is active, so B must keep it.
    setRaw (processor, "inputGain", -3.0f);
    click (editor->abButton); // back to A
    EXPECT_FALSE (processor.abActiveIsB);
    EXPECT_EQ (editor->abButton.getButtonText(), "A");
    EXPECT_EQ (raw (processor, "inputGain"), 5.0f);
    EXPECT_EQ (raw (processor, "character"), 3.0f);
    EXPECT_EQ (raw (processor, "bypassMode"), 2.0f);
    EXPECT_TRUE (strip.hasIdentity);
    EXPECT_EQ (strip.displayName, "Alpha");
    EXPECT_EQ (strip.presetKindIndex, 1);
    EXPECT_EQ (strip.referenceSnapshot.size(), 1u);
    // Zero changes means bypassMode was never written during either switch.
    EXPECT_EQ (bypassChanges.changes, 0);
    bypass->removeListener (&bypassChanges);

    // B kept what was set while it was active.
    EXPECT_FLOAT_EQ ((float) processor.slotB.parameterState.getChildWithProperty ("id", "inputGain").getProperty ("value"), -3.0f);

    // After the second switch too, neither undo nor redo holds a step.
    processor.apvts.copyState();
    EXPECT_FALSE (processor.undoManager.canUndo());
    EXPECT_FALSE (processor.undoManager.canRedo());
}

TEST_F (EditorTest, ABSwitchWaitsForAPendingPresetLoad)
{
    auto editor = open();
    setRaw (processor, "inputGain", 4.0f);
    // A ducked state change with an empty action is requested and left pending.
    ASSERT_TRUE (processor.requestDuckedStateChange ([] {}));
    ASSERT_TRUE (processor.isStateChangePending());

    const auto before = processor.apvts.copyState().toXmlString();
    const auto slotBBefore = processor.slotB.parameterState.toXmlString();
    // The click is refused while the change is pending: the button stays A, and the parameter
    // state and slot B are unchanged, compared as XML.
    click (editor->abButton);
    EXPECT_FALSE (processor.abActiveIsB);
    EXPECT_EQ (editor->abButton.getButtonText(), "A");
    EXPECT_EQ (processor.apvts.copyState().toXmlString(), before);
    EXPECT_EQ (processor.slotB.parameterState.toXmlString(), slotBBefore);
}

TEST_F (EditorTest, ResetClearsTheMetersOnly)
{
    auto editor = open();
    // Meter values are set both on the processor and on the window's display before the click.
    processor.grMaxSinceResetDb = -7.0f;
    processor.outputPeakL = 0.5f;
    processor.outputHoldR = 0.7f;
    processor.truePeakClipL = true;
    processor.truePeakRDb = -2.0f;
    processor.grSinceLastReadDb = -3.0f;
    auto& m = editor->meterDisplay;
    m.maxGr = -7.0f;
    m.outHoldL = -3.0f;
    m.outLevelL = -4.0f;
    m.grMarker = -5.0f;
    m.integratedLufs = -12.0f;
    m.clipLitR = true;

    const auto before = processor.apvts.copyState().toXmlString();
    click (editor->resetButton);
    // The parameter state is unchanged, so the reset touches meters only.
    EXPECT_EQ (processor.apvts.copyState().toXmlString(), before);
    // The reset is requested through a flag, and the processor's atomics are also cleared at once.
    EXPECT_TRUE (processor.meterResetRequest.load());
    EXPECT_EQ (processor.grMaxSinceResetDb.load(), 0.0f);
    EXPECT_EQ (processor.outputPeakL.load(), 0.0f);
    EXPECT_EQ (processor.outputHoldR.load(), 0.0f);
    EXPECT_FALSE (processor.truePeakClipL.load());
    EXPECT_EQ (processor.truePeakRDb.load(), -144.0f);
    // grSinceLastReadDb keeps its -3, unlike the other processor meters.
    EXPECT_EQ (processor.grSinceLastReadDb.load(), -3.0f);
    EXPECT_EQ (m.maxGr, 0.0f);
    // Cleared display values drop to their floors: -60 for the output hold, -144 for integrated
    // loudness and 0 for max gain reduction.
    EXPECT_EQ (m.outHoldL, -60.0f);
    EXPECT_EQ (m.integratedLufs, -144.0f);
    EXPECT_FALSE (m.clipLitR);
    EXPECT_EQ (m.outLevelL, -4.0f); // the bars fall back at their own rate
    EXPECT_EQ (m.grMarker, -5.0f);
}

TEST_F (EditorTest, CharacterCyclesThroughItsChoices)
{
    auto editor = open();
    EXPECT_EQ (editor->characterButton.getButtonText(), "CLEAN");
    // The names are in click order, and the fifth click wraps to CLEAN. The parameter is index (i
    // + 1) % 5, giving 1, 2, 3, 4, 0.
    const char* names[] { "SOFT", "WARM", "PUNCHY", "VINTAGE", "CLEAN" };
    for (int i = 0; i < 5; ++i)
    {
        click (editor->characterButton);
        EXPECT_EQ (editor->characterButton.getButtonText(), names[i]);
        EXPECT_EQ (raw (processor, "character"), (float) ((i + 1) % 5));
    }
    EXPECT_EQ (editor->characterButton.getTooltip(),
               "Applies transparent brickwall limiting with no added saturation or harmonic coloration.");
    // The tooltip follows the choice: CLEAN's text first, then SOFT's after one more click.
    click (editor->characterButton);
    EXPECT_EQ (editor->characterButton.getTooltip(),
               "Uses a softer transition into limiting for a smoother, less abrupt response near the Ceiling. No additional harmonic coloration is added.");
}

TEST_F (EditorTest, PeakAndRmsActAsRadioButtons)
{
    // RMS (detection 1) is selected before opening.
    setRaw (processor, "detection", 1.0f);
    auto editor = open();
    EXPECT_FALSE (editor->peakButton.getToggleState());
    EXPECT_TRUE (editor->rmsButton.getToggleState());

    // Each button is clicked twice. A second click on the lit button keeps it lit and leaves the
    // parameter as it is.
    for (auto [button, mode] : { std::pair { &editor->peakButton, 0 }, std::pair { &editor->peakButton, 0 },
                                 std::pair { &editor->rmsButton, 1 }, std::pair { &editor->rmsButton, 1 } })
    {
        click (*button);
        EXPECT_EQ (editor->peakButton.getToggleState(), mode == 0);
        EXPECT_EQ (editor->rmsButton.getToggleState(), mode == 1);
        EXPECT_EQ (raw (processor, "detection"), (float) mode);
    }
}

TEST_F (EditorTest, MonoShowsAndFlipsTheProcessorsFlag)
{
    {
        // This first window is destroyed at the end of the inner scope.
        auto editor = open();
        EXPECT_FALSE (editor->monoButton.getToggleState());
        click (editor->monoButton);
        EXPECT_TRUE (processor.monoMonitor.load());
    }
    // The flag outlives the window; a new window shows it, and one click turns both off.
    auto editor = open();
    EXPECT_TRUE (editor->monoButton.getToggleState());
    click (editor->monoButton);
    EXPECT_FALSE (processor.monoMonitor.load());
    EXPECT_FALSE (editor->monoButton.getToggleState());
    // The window and the flag follow each click in both directions.
    click (editor->monoButton);
    EXPECT_TRUE (processor.monoMonitor.load());
}

TEST_F (EditorTest, UndoAndRedoAKnobMove)
{
    auto editor = open();
    // Starting from an empty history, Undo must be disabled after a tick.
    processor.undoManager.clearUndoHistory();
    // Undo and Redo enablement refreshes on the timer tick.
    editor->timerCallback();
    EXPECT_FALSE (editor->undoButton.isEnabled());

    editor->attackSlider.setValue (4.0, juce::sendNotificationSync); // a complete gesture, as a click on the knob
    processor.apvts.copyState(); // the tree records the new value, as its flush timer would
    ASSERT_TRUE (processor.undoManager.canUndo());
    editor->timerCallback();
    EXPECT_TRUE (editor->undoButton.isEnabled());
    EXPECT_FALSE (editor->redoButton.isEnabled());

    click (editor->undoButton);
    // Undo returns attack to 1.0, its value before the move, and the knob follows.
    EXPECT_FLOAT_EQ (raw (processor, "attack"), 1.0f);
    EXPECT_FLOAT_EQ ((float) editor->attackSlider.getValue(), 1.0f);
    editor->timerCallback();
    EXPECT_TRUE (editor->redoButton.isEnabled());

    click (editor->redoButton);
    EXPECT_FLOAT_EQ (raw (processor, "attack"), 4.0f);
}

TEST_F (EditorTest, DisplayZoneSwitchesWaveAndScope)
{
    auto editor = open();
    EXPECT_EQ (editor->displayMode, 0);
    // Each click flips displayMode between 0 and 1.
    click (editor->displayZone);
    EXPECT_EQ (editor->displayMode, 1);
    click (editor->displayZone);
    EXPECT_EQ (editor->displayMode, 0);
}

TEST_F (EditorTest, OpensOnTheActiveSlot)
{
    // Slot B is active and carries an identity before opening, so the window must show B and that
    // identity as it is constructed.
    processor.abActiveIsB = true;
    processor.slotB.hasIdentity = true;
    processor.slotB.displayName = "Bravo";
    processor.slotB.presetKindIndex = 2;
    auto editor = open();
    EXPECT_EQ (editor->abButton.getButtonText(), "B");
    EXPECT_TRUE (editor->presetStrip.hasIdentity);
    EXPECT_EQ (editor->presetStrip.displayName, "Bravo");
}

TEST (ParameterAccess, HandWritesAndReads)
{
    NewProjectAudioProcessor p;
    using namespace velmora::editor;
    // setParameterByHand writes the real value, read back within 1e-5, and returns true for a
    // known ID and false for an unknown one.
    EXPECT_TRUE (setParameterByHand (p.apvts, "ceiling", -0.3f));
    EXPECT_NEAR (p.apvts.getRawParameterValue ("ceiling")->load(), -0.3f, 1e-5f);
    EXPECT_FALSE (setParameterByHand (p.apvts, "noSuchParameter", 1.0f));
    EXPECT_TRUE (setParameterByHand (p.apvts, "lookahead", 4.0f));
    // readChoiceIndex reads back index 4, and an unknown ID reads as 0.
    EXPECT_EQ (readChoiceIndex (p.apvts, "lookahead"), 4);
    EXPECT_EQ (readChoiceIndex (p.apvts, "noSuchParameter"), 0);
    // decibelText prints one decimal, with a sign only on negative values.
    EXPECT_EQ (decibelText (0.0), "0.0 dB");
    EXPECT_EQ (decibelText (-0.3), "-0.3 dB");
    EXPECT_EQ (decibelText (12.0), "12.0 dB");
}

//==============================================================================
// Opening and closing the window while the audio thread runs (also run under
// ThreadSanitizer).
TEST (EditorThreads, WindowOpensAndClosesWhileAudioRuns)
{
    NewProjectAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    // The audio thread fills both channels with noise in [-1, 1) from the fixed seed 3. It
    // processes blocks until stop is set, counting each one.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random random (3);
        while (! stop.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, 2.0f * random.nextFloat() - 1.0f);
            processor.processBlock (buffer, midi);
            blocks.fetch_add (1);
        }
    });

    // Twelve windows are opened and closed in turn on this thread, at widths from 820 to 1480. The
    // requested height of 2000 is left to the constrainer.
    for (int round = 0; round < 12; ++round)
    {
        std::unique_ptr<NewProjectAudioProcessorEditor> editor (
            dynamic_cast<NewProjectAudioProcessorEditor*> (processor.createEditor()));
        ASSERT_NE (editor, nullptr);
        editor->setBoundsConstrained ({ 0, 0, 820 + round * 60, 2000 });
        editor->timerCallback();
        // Every action that reaches the audio thread, once per round.
        click (round % 2 == 0 ? editor->bypassButton : editor->deltaButton);
        click (editor->monoButton);
        click (editor->resetButton);
        click (editor->abButton);
        click (editor->characterButton);
        // The input gain goes from -6 to +5 dB across the rounds.
        editor->inputGainSlider.setValue (round - 6.0, juce::sendNotificationSync);
        pumpFor (10);
    }
    stop = true;
    audio.join();
    // More than 12 blocks shows the audio thread kept running while the windows came and went.
    EXPECT_GT (blocks.load(), 12);
}
