// The editor's 33 ms tick: scale, the update check, a host restore followed,
// the meter display and read-outs, the mirrored controls, the repaint. Message
// thread only; it reads the engine through atomics and the parameter tree.
#include "editor/PluginEditor.h"


namespace
{
/** The tick on which this window starts the update check: the 45th, about
    1.5 s after it opened. */
constexpr int kUpdateCheckTick = 45;
} // namespace

QuillmarUpdate::ProductConfig NewProjectAudioProcessorEditor::makeUpdateConfig() const
{
    return QuillmarUpdate::velmoraConfig();
}

void NewProjectAudioProcessorEditor::timerCallback()
{
    lnf.scale = velmora::editor::scaleForWidth (getWidth());
    advanceUpdateCheck();
    followRestoredState();
    stepMeterDisplay();
    refreshMirroredControls();

    // Only what changed: a whole repaint of the window costs more than the tick may.
    const auto& geo = currentGeometry();
    auto now = describeDrawing (geo.layout);
    for (const auto& area : velmora::editor::regionsToRepaint (lastDrawn, now, geo.areas))
        repaint (area);
    lastDrawn = std::move (now);
}

velmora::editor::DrawnState NewProjectAudioProcessorEditor::describeDrawing (const velmora::editor::EditorLayout& L) const
{
    using namespace velmora::editor;
    const auto v = readPaintedValues();
    DrawnState d;
    d.width = getWidth();
    d.height = getHeight();
    d.characterColour = lnf.characterColour.getARGB();
    d.veil = v.bypassMode == 1;
    d.status = monitoringStatusText (v.bypassMode, v.mono);
    d.statusDotAlpha = statusDotColour (meterDisplay.pulsePhase).getAlpha();
    d.values = valueTexts (v);
    d.releaseAccent = v.autoRelease;
    d.meters = describeMeters (meterDisplay, v.ceiling, v.msModeActive, meters::computeMeterGroup (L.meterArea, L.scale),
                               L.scale);
    d.readouts = readoutValueTexts (meterDisplay);
    d.historyIndex = audioProcessor.peakHistoryIndex.load();
    d.displayMode = displayMode;
    d.updateNotice = latestVersion.isNotEmpty();
    d.badgeLit = updateBadge.getState() != juce::Button::buttonNormal;
    return d;
}

void NewProjectAudioProcessorEditor::advanceUpdateCheck()
{
    using namespace QuillmarUpdate;
    if (! updateCheckStarted && updateTickCount++ >= kUpdateCheckTick - 1)
    {
        updateCheckStarted = true;
        // Only the first window of the process finds the service idle; an
        // incomplete configuration leaves it failed without a thread.
        serviceFor (makeUpdateConfig())->startCheckIfIdle();
    }

    if (latestVersion.isEmpty())
    {
        if (serviceFor (makeUpdateConfig())->state.load() != updateAvailable)
            return;
        // The worker writes the version before it publishes the state.
        latestVersion = serviceFor (makeUpdateConfig())->latestVersion;
        badgeHover = updateBadge.getState() != juce::Button::buttonNormal;
        updateBadge.setVisible (true);
        updateBadge.setEnabled (true);
        if (aboutOverlay.shown)
            updateLink.setVisible (true);
        resized();
        return;
    }

    const bool hover = updateBadge.getState() != juce::Button::buttonNormal;
    if (hover != badgeHover)
    {
        badgeHover = hover;
        repaint (updateBadge.getBounds().getIntersection (getLocalBounds()));
    }
}

void NewProjectAudioProcessorEditor::followRestoredState()
{
    // A host restore replaced the slots: the strip and the A/B letter must
    // show the restored active slot, or the next A/B click or preset action
    // would write the stale identity over it.
    const auto generation = audioProcessor.getStateGeneration();
    if (generation == seenStateGeneration)
        return;
    seenStateGeneration = generation;
    const bool isB = audioProcessor.abActiveIsB;
    presetStrip.setIdentity (
        PresetStripComponent::IdentitySnapshot::fromSlot (isB ? audioProcessor.slotB : audioProcessor.slotA));
    abButton.setButtonText (isB ? "B" : "A");
}

void NewProjectAudioProcessorEditor::stepMeterDisplay()
{
    auto& p = audioProcessor;
    MeterInputs in;
    // Every block's gain reduction is seen by exactly one tick.
    in.grSinceLastReadDb = p.grSinceLastReadDb.exchange (0.0f);
    in.grMaxSinceResetDb = p.grMaxSinceResetDb.load();
    in.outputPeakL = p.outputPeakL.load();
    in.outputPeakR = p.outputPeakR.load();
    in.outputHoldL = p.outputHoldL.load();
    in.outputHoldR = p.outputHoldR.load();
    in.truePeakLDb = p.truePeakLDb.load();
    in.truePeakRDb = p.truePeakRDb.load();
    in.max3sDb = p.max3sDb.load();
    in.resetPending = p.meterResetRequest.load();
    meterDisplay.advanceLevels (in);

    // Loudness read-outs: none while the engine has not yet taken a reset.
    if (in.resetPending)
    {
        meterDisplay.integratedLufs = -144.0f;
        meterDisplay.loudnessRange = 0.0f;
        meterDisplay.psr = -144.0f;
    }
    else
    {
        meterDisplay.integratedLufs = p.loudnessTracker.integratedLufs();
        meterDisplay.loudnessRange = p.loudnessTracker.loudnessRangeLu();
        meterDisplay.psr = p.loudnessTracker.psrDb (in.max3sDb);
    }

    // Exchanged, not read and then cleared: a clip reported in between would be lost.
    meterDisplay.advanceLamps (p.truePeakClipL.exchange (false), p.truePeakClipR.exchange (false));
}
