// What the header and monitoring buttons do when clicked: the A/B switch, the
// meter reset, detection, the Character cycle, the bypass modes and the centre
// view. Message thread only; the engine sees the results through parameters
// and the processor's atomics.
#include "editor/PluginEditor.h"

#include "editor/ParameterAccess.h"

using velmora::editor::readChoiceIndex;
using velmora::editor::setParameterByHand;
namespace ParamIds = velmora::ParamIds;

void NewProjectAudioProcessorEditor::switchABSlot()
{
    auto& p = audioProcessor;
    // A preset load that is waiting for its fade would land in the slot this
    // click is about to leave, under the wrong name: ignore the click until
    // the load has been applied.
    if (p.isStateChangePending())
        return;

    auto& active = p.abActiveIsB ? p.slotB : p.slotA;
    active.parameterState = p.apvts.copyState().createCopy();
    presetStrip.getIdentity().writeTo (active);

    const bool wasB = p.abActiveIsB;
    auto& other = wasB ? p.slotA : p.slotB;

    // The copy already carries the current bypass mode, so no block ever reads
    // the other slot's mode and no undo entry is left behind; the replacement
    // clears the undo history.
    p.apvts.replaceState (p.prepareParameterReplacement (other.parameterState));

    presetStrip.setIdentity (PresetStripComponent::IdentitySnapshot::fromSlot (other));
    presetStrip.refreshFromState();

    p.abActiveIsB = ! wasB;
    abButton.setButtonText (wasB ? "A" : "B");
}

void NewProjectAudioProcessorEditor::resetMeters()
{
    auto& p = audioProcessor;
    p.grMaxSinceResetDb.exchange (0.0f);
    p.outputPeakL.exchange (0.0f);
    p.outputPeakR.exchange (0.0f);
    p.outputHoldL.exchange (0.0f);
    p.outputHoldR.exchange (0.0f);
    p.truePeakClipL.exchange (false);
    p.truePeakClipR.exchange (false);
    p.truePeakLDb.exchange (-144.0f);
    p.truePeakRDb.exchange (-144.0f);
    p.meterResetRequest.exchange (true);

    meterDisplay.clearForReset();
}

void NewProjectAudioProcessorEditor::selectDetection (int mode)
{
    peakButton.setToggleState (mode == 0, juce::dontSendNotification);
    rmsButton.setToggleState (mode == 1, juce::dontSendNotification);
    setParameterByHand (audioProcessor.apvts, ParamIds::detection, (float) mode);
}

void NewProjectAudioProcessorEditor::cycleCharacter()
{
    auto& apvts = audioProcessor.apvts;
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (apvts.getParameter (ParamIds::character)))
    {
        const int n = choice->choices.size();
        if (n > 0)
            setParameterByHand (apvts, ParamIds::character,
                                (float) ((readChoiceIndex (apvts, ParamIds::character) + 1) % n));
    }
    refreshCycleButton (ParamIds::character, characterButton);
    updateCharacterTooltip();
}

void NewProjectAudioProcessorEditor::toggleBypassMode (int mode)
{
    auto& apvts = audioProcessor.apvts;
    const int current = readChoiceIndex (apvts, ParamIds::bypassMode);
    setParameterByHand (apvts, ParamIds::bypassMode, (float) velmora::editor::nextBypassMode (current, mode));
}

void NewProjectAudioProcessorEditor::toggleDisplayMode()
{
    displayMode = (displayMode + 1) % 2;
    repaint();
}
