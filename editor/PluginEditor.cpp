// The plug-in window's construction, destruction, tooltip window and bounds
// constrainer. Message thread only.
#include "editor/PluginEditor.h"

#include "editor/EditorLayout.h"
#include "editor/ParameterAccess.h"
#include "style/Fonts.h"

namespace
{
using velmora::editor::readChoiceIndex;
using velmora::editor::readRawValue;
namespace ParamIds = velmora::ParamIds;

/** Texts with characters beyond ASCII come from UTF-8. */
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

namespace Tips
{
const char* const undo = "Undo the last parameter change.";
const char* const redo = "Redo the last undone parameter change.";
const char* const ab = "Stores two independent parameter snapshots so you can switch between and directly compare two settings.";
const char* const reset = "Clears all meter readings and peak holds without changing any parameter settings.";
const char* const peak = "Responds to instantaneous sample values, so individual peaks drive gain reduction more directly.";
const char* const rms = "Responds to the signal's running average level. This produces gain reduction based on short-term signal energy instead of individual peaks.";
const char* const gainMatch = "RMS-matches the processed output to the source level so you can judge the limiter's processing without the level increase biasing the comparison.";
const char* const bypass = "Removes the plugin from the signal path entirely, including Trim. Output is the raw, latency-compensated input with no processing applied.";
const char* const delta = "Outputs the difference between the post-trim input and the processed output. Lets you hear only the changes made by the limiter and Character processing. If no processing is occurring, the output is silence.";
const char* const mono = "Sums both channels to a mono signal. Used to check for phase cancellation or verify that the mix translates to mono playback systems.";
const char* const display = "Switches the center display between Waveform and Oscilloscope. Waveform shows peak level over time; Oscilloscope shows the signal's waveform shape.";
const char* const updateNotice = "A new version of Velmora is available. Click to open the product page.";

const char* const inputGain = "Adjusts the signal level entering the limiter. Increasing it drives the limiter harder; decreasing it reduces gain reduction. Does not affect the Ceiling.";
const char* const ceiling = "Sets the maximum level enforced by the limiter. With True Peak on, the Ceiling applies to reconstructed true peaks; with True Peak off, it applies to sample peaks only.";
const char* const attack = "Controls how quickly gain reduction develops when the signal exceeds the Ceiling. Faster settings catch more peaks; slower settings let more of a transient's leading edge through.";
const char* const release = "Controls how quickly gain returns after limiting. Shorter settings recover faster but can cause pumping on sustained material; longer settings recover more slowly. While Auto Release is on, the knob is ignored and the value below it shows the release time currently in use.";
const char* const stereoLink = "Controls how tightly gain reduction is linked across the active pair. In Stereo mode, Link operates between Left and Right; in M/S mode, between Mid and Side. At 0% each responds independently; at 100% both follow whichever one needs more reduction, with a continuous blend in between.";
const char* const characterMix = "Controls how much of the selected Character mode is blended into the limited signal.";
const char* const autoRelease = "Automatically adjusts Release from 100\u2013600 ms based on how consistently the program stays near the Ceiling. Dense, sustained material leads to longer release times; sparse or transient material recovers faster. While Auto is on, the Release knob is ignored and the live value appears below it.";
const char* const msOn = "Processes the stereo signal as Mid (L+R) and Side (L\u2212R), then converts it back to stereo. Link operates between Mid and Side. Switch to Stereo for conventional Left/Right processing.";
const char* const msOff = "Processes the signal as conventional Left and Right stereo channels. Link operates between Left and Right. Switch to M/S to process the signal as Mid and Side.";
const char* const truePeak = "Limits reconstructed inter-sample (true) peaks to the Ceiling. When off, the Ceiling applies to sample peaks only, so inter-sample peaks can exceed it.";
const char* const oversampling = "Processes the limiter at a higher internal sample rate to reduce aliasing (unwanted digital artifacts). Higher settings use more CPU and add latency. True Peak protection works independently of this setting.";
const char* const lookahead = "Delays the audio so the limiter can react before peaks reach the output. Higher values improve transient control at the cost of additional latency. Changing this value causes a brief audio dropout.";

const char* const integrated = "Shows the overall loudness since the last reset, in LUFS (ITU-R BS.1770-4 gated integrated loudness). Near-silence is excluded, and so is anything more than 10 LU below the average of the rest, so quiet passages do not drag the number down.";
const char* const gr = "Shows the deepest recent gain reduction, in dB. The value holds for 2 seconds, then returns gradually toward zero.";
const char* const maxGr = "The deepest gain reduction reached since the last reset.";
const char* const truePeakStat = "Shows the maximum reconstructed true peak across both output channels over the last 3 seconds, in dBTP.";
const char* const psr = "PSR (Peak-to-Short-term Loudness Ratio) shows how far the 3-second True Peak sits above Short-Term LUFS. Higher values mean more peak-to-loudness contrast.";
const char* const lra = "LRA (Loudness Range) shows how much loudness varies between quieter and louder sections of the program, in LU (Loudness Units). Higher values mean greater variation over time. It needs several seconds of varied material to stabilize.";
const char* const tpClipStrip = "Lights when a channel's reconstructed final-output true peak reaches or exceeds 0 dBTP. Left and Right indicate independently and remain lit for 2 seconds after the most recent event.";
const char* const outMeter = "Left and Right bars show the sample peak level of each final output channel, in dBFS.";
const char* const grMeter = "Shows how much gain the limiter is currently reducing, in dB. The marker holds the deepest recent reduction.";
const char* const tpMeter = "Left and Right bars always show the reconstructed true peak of each final output channel, in dBTP, including inter-sample peaks. Each marker holds the recent maximum, and the horizontal reference line marks the current Ceiling setting. With True Peak off, the meters still show true peak, but the Ceiling is enforced against sample peaks only.";
} // namespace Tips

/** The Character button's tooltip for each choice name in capitals. */
juce::String characterTooltip (const juce::String& buttonText)
{
    // The table is built once. Its keys are upper case because refreshCycleButton sets the button
    // text from the choice text passed through toUpperCase, and the match is exact.
    static const std::pair<const char*, const char*> table[] {
        { "CLEAN", "Applies transparent brickwall limiting with no added saturation or harmonic coloration." },
        { "SOFT", "Uses a softer transition into limiting for a smoother, less abrupt response near the Ceiling. No additional harmonic coloration is added." },
        { "WARM", "Adds harmonic saturation and a low-frequency lift that increases as the signal level approaches the Ceiling. High frequencies remain unchanged." },
        { "PUNCHY", "Applies stronger saturation and presence to transients while leaving sustained material mostly unchanged." },
        { "VINTAGE", "Adds tape-style saturation and progressively rolls off high frequencies as the signal level approaches the Ceiling, creating a darker, smoother character." },
    };
    // This is a linear search over five pairs, and the first name equal to the button text wins.
    for (const auto& [name, tip] : table)
        if (buttonText == name)
            return tip;
    // Any text not in the table gets the generic tip, such as a choice name with no entry or an
    // empty button text.
    return "Selects the saturation character blended in via Character Mix.";
}

juce::String msModeTooltip (float rawMsMode)
{
    // The raw msMode value picks the tip. Both texts go through utf8 so that the one with the
    // minus-sign escape is decoded correctly whichever is chosen.
    return utf8 (velmora::ParamConvert::isOn (rawMsMode) ? Tips::msOn : Tips::msOff);
}

void configureKnob (juce::Slider& knob)
{
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    // The knob draws no value box of its own; the editor shows values in separate labels such as
    // inputGainValueLabel.
    knob.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    // The sweep spans 1.5 pi radians (270 degrees). The final true makes a drag stop at either end
    // instead of wrapping around.
    knob.setRotaryParameters (juce::MathConstants<float>::pi * 0.75f, juce::MathConstants<float>::pi * 2.25f, true);
}

/** A button that only catches the mouse: drawn as nothing, never toggled. */
void configureZone (juce::Button& zone, const juce::String& componentId)
{
    zone.setComponentID (componentId);
    // A click only runs onClick. Any lit look comes from setToggleState calls made elsewhere.
    zone.setClickingTogglesState (false);
}
} // namespace

//==============================================================================
juce::String NewProjectAudioProcessorEditor::TogglingTooltipWindow::getTipFor (juce::Component& c)
{
    // With no flag linked, tooltips always show. Otherwise a flag value below 0.5 hides every tip
    // by returning an empty string, which the tooltip window treats as nothing to show.
    if (tooltipsEnabledFlag != nullptr && tooltipsEnabledFlag->load() < 0.5f)
        return {};
    return juce::TooltipWindow::getTipFor (c);
}

void NewProjectAudioProcessorEditor::OriginSafeConstrainer::checkBounds (
    juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds, const juce::Rectangle<int>& limits,
    bool isStretchingTop, bool isStretchingLeft, bool isStretchingBottom, bool isStretchingRight)
{
    // The requested bounds are copied before the base class adjusts them, because the fit-inside
    // branch below must start from the size that was asked for.
    const auto asked = bounds;
    // The base class applies the size limits and the fixed ratio the way it would for a corner
    // drag.
    juce::ComponentBoundsConstrainer::checkBounds (bounds, previousBounds, limits, isStretchingTop, isStretchingLeft,
                                                   isStretchingBottom, isStretchingRight);
    // A size the window is given (JUCE's LV2 wrapper passes on its host's
    // window this way, the stand-alone window its own) gets the largest size
    // at the ratio that fits in it. The framework keeps one side and derives
    // the other from the previous shape, which suits a drag of the corner but
    // overflows a host's window (1000 x 700 would give 1537 x 700, its right
    // part cut off).
    if (getFixedAspectRatio() > 0.0 && ! (isDraggedByUser && isDraggedByUser()))
    {
        // Worked example: at a ratio of 1.5 with wide enough limits, an asked 1000 x 700 is
        // already narrower than the ratio, so the width 1000 stays and the height becomes 667.
        const auto kept = sizeWithin (asked.getWidth(), asked.getHeight());
        bounds.setSize (kept.x, kept.y);
    }
    // Only the top-left corner moves; the size stays as the limits left it.
    const bool haveLimits = limits.getWidth() > 0 && limits.getHeight() > 0;
    // If the limits are empty, the position is only kept at or above 0. For example, bounds at
    // (-20, 5) with no limits end at (0, 5).
    bounds.setPosition (std::max (bounds.getX(), haveLimits ? limits.getX() : 0),
                        std::max (bounds.getY(), haveLimits ? limits.getY() : 0));
}

juce::Point<int> NewProjectAudioProcessorEditor::OriginSafeConstrainer::sizeWithin (int width, int height) const noexcept
{
    const double ratio = getFixedAspectRatio();
    // Each side is raised to at least 1, so w / h never divides by zero or changes sign for a zero
    // or negative size.
    double w = std::max (1, width), h = std::max (1, height);
    if (ratio > 0.0)
    {
        // An asked shape wider than the ratio loses width to match its height. For example, at a
        // ratio of 1.5, an asked 1200 x 600 becomes 900 wide.
        if (w / h > ratio)
            w = h * ratio;
        // Only the width is clamped, and the height is always derived from it. This path never
        // consults the height limits, and a width raised to the minimum can produce a size taller
        // than the one asked for.
        w = juce::jlimit ((double) getMinimumWidth(), (double) getMaximumWidth(), w);
        // Worked example: a width of 900 at a ratio of 1.5 returns 900 x 600. Rounding leaves the
        // height within half a pixel of width / ratio.
        return { juce::roundToInt (w), juce::roundToInt (w / ratio) };
    }
    // With no fixed ratio, each side is clamped to its own limits independently.
    return { juce::jlimit (getMinimumWidth(), getMaximumWidth(), width),
             juce::jlimit (getMinimumHeight(), getMaximumHeight(), height) };
}

bool NewProjectAudioProcessorEditor::OriginSafeConstrainer::keepsProportions (int width, int height) const noexcept
{
    const double ratio = getFixedAspectRatio();
    // The one-pixel tolerance absorbs the rounding done in sizeWithin, so any size it returns
    // passes this check. For example, at a ratio of 1.5, 1000 x 667 is 0.33 off and passes. Height
    // limits apply only when there is no ratio.
    return width >= getMinimumWidth() && width <= getMaximumWidth()
        && (ratio > 0.0 ? std::abs (height - width / ratio) <= 1.0
                        : height >= getMinimumHeight() && height <= getMaximumHeight());
}

bool NewProjectAudioProcessorEditor::keepProportions()
{
    // A zero-sized window, as during early layout, is left alone, and so is one already in
    // proportion. False tells the caller that no resize happened.
    if (getWidth() <= 0 || getHeight() <= 0 || constrainer.keepsProportions (getWidth(), getHeight()))
        return false;

    // Lays the window out again at the size kept, in the top-left corner of
    // what holds it. Whoever set the size is not told: a host that lays out
    // its own window may pass through sizes it never means to keep (Ardour's
    // first is 1 x 1), and one that sets sizes through the VST3 view is asked
    // to follow by the view's front (host/vst3).
    const auto kept = constrainer.sizeWithin (getWidth(), getHeight());
    // A second call at this size returns false, because sizeWithin's result stays inside the width
    // limits and within half a pixel of the ratio.
    setSize (kept.x, kept.y);
    return true;
}

//==============================================================================
NewProjectAudioProcessorEditor::NewProjectAudioProcessorEditor (NewProjectAudioProcessor& p)
    : juce::AudioProcessorEditor (p), audioProcessor (p)
{
    using namespace velmora::editor;
    auto& apvts = audioProcessor.apvts;

    // Window. setSize lays out bounds only: nothing is configured or shown yet.
    constrainer.setSizeLimits (kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);
    // The design sizes are divided as floats so the ratio keeps its fraction instead of truncating
    // as integer division would. The result is then widened to double.
    constrainer.setFixedAspectRatio ((double) ((float) kDesignWidth / (float) kDesignHeight));
    // Installing this constrainer routes host- and wrapper-given sizes through
    // OriginSafeConstrainer::checkBounds.
    setConstrainer (&constrainer);
    setResizable (true, true);
    // The lambda lets checkBounds tell a drag of the resize corner from a size set from outside.
    // The null check covers any moment when no corner exists.
    constrainer.isDraggedByUser = [this] { return resizableCorner != nullptr && resizableCorner->isMouseButtonDown(); };
    // Starting at the design size meets the ratio exactly, so keepProportions has nothing to
    // correct at first.
    setSize (kDesignWidth, kDesignHeight);
    // This look-and-feel is cleared again in the destructor before members are destroyed.
    setLookAndFeel (&lnf);
    // Every pixel is painted opaque: nothing behind the window needs drawing.
    setOpaque (true);

    // A/B switch and the identity of the active slot.
    abButton.setComponentID ("abToggle");
    // Clicks never flip the A/B button's state; switchABSlot handles the switch.
    abButton.setClickingTogglesState (false);
    abButton.setTooltip (Tips::ab);
    addAndMakeVisible (abButton);
    // The button label and the preset strip's identity are both taken from abActiveIsB, so they
    // name the same live slot from the start.
    abButton.setButtonText (audioProcessor.abActiveIsB ? "B" : "A");

    presetStrip.setIdentity (PresetStripComponent::IdentitySnapshot::fromSlot (
        audioProcessor.abActiveIsB ? audioProcessor.slotB : audioProcessor.slotA));
    presetStrip.refreshFromState();
    // This records the state generation the strip was just refreshed against, giving later checks
    // a baseline for spotting newer state.
    seenStateGeneration = audioProcessor.getStateGeneration();

    abButton.onClick = [this] { switchABSlot(); };
    resetButton.setClickingTogglesState (false);
    resetButton.onClick = [this] { resetMeters(); };
    resetButton.setTooltip (Tips::reset);
    addAndMakeVisible (resetButton);
    // One loop configures both arrows. The bool in each tuple chooses whether a click calls undo
    // or redo on the processor's undo manager.
    for (auto [button, id, tip, undo] : { std::tuple { &undoButton, "undoArrow", Tips::undo, true },
                                          std::tuple { &redoButton, "redoArrow", Tips::redo, false } })
    {
        button->setComponentID (id);
        button->setClickingTogglesState (false);
        button->setTooltip (tip);
        // The init-capture copies the bool into the lambda, because a structured binding cannot be
        // captured by name in every C++ standard.
        button->onClick = [this, undo = undo]
        {
            if (undo)
                audioProcessor.undoManager.undo();
            else
                audioProcessor.undoManager.redo();
        };
        addAndMakeVisible (*button);
    }

    // The tooltip window reads this flag on every getTipFor call, so a change to tooltipsEnabled
    // takes effect at the next hover.
    tooltipWindow.tooltipsEnabledFlag = &tooltipsEnabled;

    // The about card's controls, hidden until the card opens.
    configureZone (aboutCloseZone, "aboutHitzone");
    aboutCloseButton.setClickingTogglesState (false);
    configureZone (siteLink, "aboutHitzone");
    configureZone (guideLink, "aboutHitzoneUserGuide");
    configureZone (mailLink, "aboutHitzone");
    configureZone (logsLink, "aboutHitzone");
    configureZone (updateLink, "aboutHitzone");
    updateLink.setTooltip (Tips::updateNotice);
    tooltipToggle.setColour (juce::ToggleButton::textColourId, VLMLookAndFeel::muted);
    tooltipToggle.setColour (juce::ToggleButton::tickColourId, VLMLookAndFeel::accent);
    tooltipToggle.setColour (juce::ToggleButton::tickDisabledColourId, VLMLookAndFeel::dim);
    // addChildComponent adds each control hidden, so none of them shows or takes clicks until the
    // card is opened.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &aboutCloseZone, &aboutCloseButton, &siteLink,
                                                                         &guideLink, &mailLink, &logsLink, &updateLink,
                                                                         &tooltipToggle })
        aboutOverlay.addChildComponent (c);
    connectAboutCard();
    // The overlay itself is also added hidden, above the children added before it.
    addChildComponent (aboutOverlay);

    configureZone (aboutZone, "aboutHitzone");
    aboutZone.onClick = [this] { openAboutCard(); };
    addAndMakeVisible (aboutZone);

    configureZone (updateBadge, "aboutHitzone");
    updateBadge.setTooltip (Tips::updateNotice);
    updateBadge.onClick = [this] { openProductPage(); };
    // The update badge starts disabled and hidden, so it neither shows nor responds until enabled
    // and made visible.
    updateBadge.setEnabled (false);
    addChildComponent (updateBadge);

    // Input column: the value labels show the knobs' values from the start.
    configureKnob (inputGainSlider);
    addAndMakeVisible (inputGainSlider);
    configureKnob (ceilingSlider);
    addAndMakeVisible (ceilingSlider);
    // These labels only display values. The user cannot edit them.
    for (auto* label : { &inputGainValueLabel, &ceilingValueLabel })
    {
        label->setJustificationType (juce::Justification::centred);
        label->setEditable (false);
    }
    addAndMakeVisible (inputGainValueLabel);
    // The label follows the slider through onValueChange. When the attachment created further down
    // pushes the parameter's value, this keeps the text in step.
    inputGainSlider.onValueChange = [this]
    { inputGainValueLabel.setText (decibelText (inputGainSlider.getValue()), juce::dontSendNotification); };
    // This is the text shown until the attachment's first push changes the slider value.
    inputGainValueLabel.setText ("0.0 dB", juce::dontSendNotification);
    addAndMakeVisible (ceilingValueLabel);
    ceilingSlider.onValueChange = [this]
    { ceilingValueLabel.setText (decibelText (ceilingSlider.getValue()), juce::dontSendNotification); };
    ceilingValueLabel.setText ("-1.0 dB", juce::dontSendNotification);

    msButton.setClickingTogglesState (true);
    msButton.setComponentID ("msToggle");
    // The tooltip matches the current M/S parameter from the start; refreshMirroredControls keeps
    // it current afterwards.
    msButton.setTooltip (msModeTooltip (readRawValue (apvts, ParamIds::msMode)));
    addAndMakeVisible (msButton);
    truePeakButton.setClickingTogglesState (true);
    truePeakButton.setComponentID ("truePeakLamp");
    truePeakButton.setTooltip (Tips::truePeak);
    addAndMakeVisible (truePeakButton);

    // Centre display click zone, then the tooltip zones over painted read-outs and meters.
    configureZone (displayZone, "invisible");
    displayZone.setTooltip (Tips::display);
    displayZone.onClick = [this] { toggleDisplayMode(); };
    addAndMakeVisible (displayZone);
    // Each painted read-out or meter gets a click-through zone paired with its tip text.
    const std::pair<juce::TextButton*, const char*> zones[] {
        { &integratedZone, Tips::integrated }, { &grZone, Tips::gr }, { &maxGrZone, Tips::maxGr },
        { &truePeakStatZone, Tips::truePeakStat }, { &psrZone, Tips::psr }, { &lraZone, Tips::lra },
        { &tpClipStripZone, Tips::tpClipStrip }, { &outMeterZone, Tips::outMeter }, { &grMeterZone, Tips::grMeter },
        { &tpMeterZone, Tips::tpMeter },
    };
    // The first pass configures every zone and adds it to the window; the second pass gives each
    // its tip.
    for (auto [zone, tip] : zones)
    {
        configureZone (*zone, "invisible");
        addAndMakeVisible (*zone);
    }
    for (auto [zone, tip] : zones)
        zone->setTooltip (tip);

    // Dynamics column.
    configureKnob (attackSlider);
    addAndMakeVisible (attackSlider);
    configureKnob (releaseSlider);
    addAndMakeVisible (releaseSlider);
    attackSlider.setTooltip (Tips::attack);
    releaseSlider.setTooltip (Tips::release);

    autoReleaseButton.setClickingTogglesState (true);
    // The button starts lit, but the auto-release attachment created further down replaces this
    // with the parameter's actual value.
    autoReleaseButton.setToggleState (true, juce::dontSendNotification);
    autoReleaseButton.setTooltip (utf8 (Tips::autoRelease));
    addAndMakeVisible (autoReleaseButton);

    configureKnob (stereoLinkSlider);
    addAndMakeVisible (stereoLinkSlider);
    configureKnob (characterMixSlider);
    addAndMakeVisible (characterMixSlider);

    // The mode number in each tuple is the detection choice index that selectDetection receives: 0
    // for PEAK and 1 for RMS.
    for (auto [button, mode, tip] : { std::tuple { &peakButton, 0, Tips::peak }, std::tuple { &rmsButton, 1, Tips::rms } })
    {
        button->setClickingTogglesState (true);
        button->onClick = [this, mode = mode] { selectDetection (mode); };
        button->setTooltip (tip);
        addAndMakeVisible (*button);
    }
    // This is a provisional state. Once the attachments exist, both detection buttons are set from
    // the parameter itself.
    peakButton.setToggleState (true, juce::dontSendNotification);

    // Footer choice boxes: item n stands for choice n - 1.
    oversamplingBox.addItemList ({ "Off", "2x", "4x", "8x" }, 1);
    oversamplingBox.setTooltip (Tips::oversampling);
    addAndMakeVisible (oversamplingBox);
    // The attachment is made after the items exist, so it can select the item for the parameter's
    // current value straight away.
    oversamplingAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
        apvts, ParamIds::oversampling, oversamplingBox);
    lookaheadBox.addItemList ({ "0.5 ms", "1.0 ms", "2.0 ms", "5.0 ms", "10.0 ms" }, 1);
    lookaheadBox.setTooltip (Tips::lookahead);
    addAndMakeVisible (lookaheadBox);
    lookaheadAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
        apvts, ParamIds::lookahead, lookaheadBox);

    addAndMakeVisible (presetStrip);

    characterButton.setComponentID ("alwaysLit");
    characterButton.setClickingTogglesState (false);
    addAndMakeVisible (characterButton);
    characterButton.onClick = [this] { cycleCharacter(); };
    // The button text is set from the parameter before the tooltip is chosen, so characterTooltip
    // looks up the current choice.
    refreshCycleButton (ParamIds::character, characterButton);
    updateCharacterTooltip();

    // Monitoring buttons.
    addAndMakeVisible (gainMatchButton);
    addAndMakeVisible (bypassButton);
    addAndMakeVisible (deltaButton);
    monoButton.setClickingTogglesState (true);
    monoButton.setTooltip (Tips::mono);
    // The new toggle state is stored into the processor's atomic, and the previous value that
    // exchange returns is not used.
    monoButton.onClick = [this] { audioProcessor.monoMonitor.exchange (monoButton.getToggleState()); };
    // The processor keeps summing to mono while the window is closed; a new
    // window must show that, or its first click would turn MONO on again.
    monoButton.setToggleState (audioProcessor.monoMonitor.load(), juce::dontSendNotification);
    addAndMakeVisible (monoButton);

    for (auto* b : { &gainMatchButton, &bypassButton, &deltaButton, &monoButton, &undoButton, &redoButton, &resetButton,
                     &autoReleaseButton, &peakButton, &rmsButton })
        b->setColour (juce::TextButton::textColourOffId, VLMLookAndFeel::text);

    deltaButton.setComponentID ("deltaToggle");
    bypassButton.setComponentID ("headerBypass");
    // The mode numbers match nextBypassMode's numbering (1 BYPASS, 2 GAIN MATCH, 3 DELTA). Clicks
    // never toggle these buttons directly; toggleBypassMode decides.
    for (auto [button, mode, tip] : { std::tuple { &bypassButton, 1, Tips::bypass },
                                      std::tuple { &gainMatchButton, 2, Tips::gainMatch },
                                      std::tuple { &deltaButton, 3, Tips::delta } })
    {
        button->setClickingTogglesState (false);
        button->setTooltip (tip);
        button->onClick = [this, mode = mode] { toggleBypassMode (mode); };
        // Each button is lit only when the bypassMode choice index equals its own mode, so at most
        // one of the three starts lit.
        button->setToggleState (readChoiceIndex (apvts, ParamIds::bypassMode) == mode, juce::dontSendNotification);
    }

    // Attachments: each pushes the parameter's value into its control, which
    // runs the value-change actions above.
    inputGainAttachment = std::make_unique<SliderAttachment> (apvts, ParamIds::inputGain, inputGainSlider);
    ceilingAttachment = std::make_unique<SliderAttachment> (apvts, ParamIds::ceiling, ceilingSlider);
    // The ceiling label is set explicitly because onValueChange runs only when the slider's value
    // actually changes. If the attachment's push leaves the value unchanged, the label would
    // otherwise keep its initial text.
    ceilingValueLabel.setText (decibelText (ceilingSlider.getValue()), juce::dontSendNotification);
    attackAttachment = std::make_unique<SliderAttachment> (apvts, ParamIds::attack, attackSlider);
    releaseAttachment = std::make_unique<SliderAttachment> (apvts, ParamIds::release, releaseSlider);
    stereoLinkAttachment = std::make_unique<SliderAttachment> (apvts, ParamIds::stereoLink, stereoLinkSlider);
    characterMixAttachment = std::make_unique<SliderAttachment> (apvts, ParamIds::characterMix, characterMixSlider);
    autoReleaseAttachment = std::make_unique<ButtonAttachment> (apvts, ParamIds::autoRelease, autoReleaseButton);
    msModeAttachment = std::make_unique<ButtonAttachment> (apvts, ParamIds::msMode, msButton);
    truePeakAttachment = std::make_unique<ButtonAttachment> (apvts, ParamIds::truePeak, truePeakButton);

    inputGainSlider.setTooltip (Tips::inputGain);
    ceilingSlider.setTooltip (Tips::ceiling);
    attackSlider.setTooltip (Tips::attack);
    releaseSlider.setTooltip (Tips::release);
    stereoLinkSlider.setTooltip (Tips::stereoLink);
    characterMixSlider.setTooltip (Tips::characterMix);

    // Detection has no attachment, so the PEAK and RMS buttons are mirrored by hand from the
    // parameter. refreshMirroredControls repeats this on later refreshes.
    const int detection = readChoiceIndex (apvts, ParamIds::detection);
    peakButton.setToggleState (detection == 0, juce::dontSendNotification);
    rmsButton.setToggleState (detection == 1, juce::dontSendNotification);

    releaseSlider.setComponentID ("releaseKnob");
    autoReleaseButton.setComponentID ("autoReleaseBtn");
    truePeakStatZone.setComponentID ("invisibleTruePeakStat");
    tpClipStripZone.setComponentID ("invisibleTpClipStrip");
    outMeterZone.setComponentID ("invisibleOutMeterBars");
    grMeterZone.setComponentID ("invisibleGrMeterBar");
    tpMeterZone.setComponentID ("invisibleTpMeterBars");

    // Last, so that the first tick sees a fully built window.
    startTimer (33);
}

NewProjectAudioProcessorEditor::~NewProjectAudioProcessorEditor()
{
    // Before any member goes, so no child draws with a look-and-feel being destroyed.
    setLookAndFeel (nullptr);
}

//==============================================================================
juce::Font NewProjectAudioProcessorEditor::f8() const
{
    // A scale below 1 is replaced by 1, so this font never drops below 8. For example, a scale of
    // 1.5 gives 12.
    return Fonts::get().regular (8.0f * std::max (velmora::editor::scaleForWidth (getWidth()), 1.0f));
}

juce::Font NewProjectAudioProcessorEditor::f10() const
{
    // Works the same way as f8 with a base of 10. For example, a scale of 1.5 gives 15, and any
    // scale below 1 gives 10.
    return Fonts::get().regular (10.0f * std::max (velmora::editor::scaleForWidth (getWidth()), 1.0f));
}

void NewProjectAudioProcessorEditor::refreshCycleButton (const juce::String& parameterId, juce::TextButton& button) const
{
    // An unknown ID leaves the text unchanged. The upper-casing is what lets the result match
    // characterTooltip's table and the "CLEAN" check below.
    if (auto* param = audioProcessor.apvts.getParameter (parameterId))
        button.setButtonText (param->getCurrentValueAsText().toUpperCase());
}

void NewProjectAudioProcessorEditor::updateCharacterTooltip()
{
    characterButton.setTooltip (characterTooltip (characterButton.getButtonText()));
}

void NewProjectAudioProcessorEditor::refreshMirroredControls()
{
    auto& apvts = audioProcessor.apvts;
    // The undo and redo arrows are enabled from the undo manager's current state on every refresh,
    // so each is greyed out when there is nothing to undo or redo.
    undoButton.setEnabled (audioProcessor.undoManager.canUndo());
    redoButton.setEnabled (audioProcessor.undoManager.canRedo());
    presetStrip.refreshFromState();

    const int detection = readChoiceIndex (apvts, ParamIds::detection);
    peakButton.setToggleState (detection == 0, juce::dontSendNotification);
    rmsButton.setToggleState (detection == 1, juce::dontSendNotification);

    // The label follows the processor's msModeActive flag, while the tooltip below follows the
    // msMode parameter.
    msButton.setButtonText (audioProcessor.msModeActive.load() ? "M/S" : "STEREO");
    msButton.setTooltip (msModeTooltip (readRawValue (apvts, ParamIds::msMode)));

    // While auto release is on, the release knob is disabled and dimmed to 35% opacity.
    const bool releaseEnabled = ! velmora::ParamConvert::isOn (readRawValue (apvts, ParamIds::autoRelease));
    releaseSlider.setEnabled (releaseEnabled);
    releaseSlider.setAlpha (releaseEnabled ? 1.0f : 0.35f);

    // The text is refreshed first, because the tooltip, the colour and the CLEAN check all read
    // the button text.
    refreshCycleButton (ParamIds::character, characterButton);
    updateCharacterTooltip();
    const auto character = characterButton.getButtonText();
    lnf.characterColour = VLMLookAndFeel::characterColourFor (character);
    // Character Mix is disabled and dimmed only when the choice reads CLEAN. The comparison uses
    // the upper-cased button text.
    const bool mixEnabled = character != "CLEAN";
    characterMixSlider.setEnabled (mixEnabled);
    characterMixSlider.setAlpha (mixEnabled ? 1.0f : 0.35f);

    // The three monitoring buttons are re-lit from the parameter on every refresh, so host
    // automation or an undo shows up without a click.
    const int bypassMode = readChoiceIndex (apvts, ParamIds::bypassMode);
    bypassButton.setToggleState (bypassMode == 1, juce::dontSendNotification);
    gainMatchButton.setToggleState (bypassMode == 2, juce::dontSendNotification);
    deltaButton.setToggleState (bypassMode == 3, juce::dontSendNotification);
}
