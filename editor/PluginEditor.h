#pragma once
// The plug-in window: its members in construction order, the tooltip window
// that the about card can silence, and the bounds constrainer. Built, used and
// destroyed on the message thread; it reaches the audio thread only through
// parameters and the processor's atomics.
#include "editor/CentreDisplay.h"
#include "editor/EditorLayout.h"
#include "editor/EditorTexts.h"
#include "editor/MeterDisplay.h"
#include "editor/RepaintRegions.h"
#include "editor/WindowBackdrop.h"
#include "engine/PluginProcessor.h"
#include "presets/PresetStripComponent.h"
#include "style/VLMLookAndFeel.h"
#include "update/UpdateService.h"

#include <atomic>
#include <memory>
#include <optional>

class NewProjectAudioProcessorEditor : public juce::AudioProcessorEditor,
                                       private juce::Timer
{
public:
    /** The one tooltip window under the editor; shows nothing while the
        editor's tooltip switch is off. */
    class TogglingTooltipWindow : public juce::TooltipWindow
    {
    public:
        using juce::TooltipWindow::TooltipWindow;
        juce::String getTipFor (juce::Component&) override;

        std::atomic<float>* tooltipsEnabledFlag = nullptr;
    };

    /** The framework's limits and aspect ratio, and a window that never
        starts above or left of the area it may occupy. */
    class OriginSafeConstrainer : public juce::ComponentBoundsConstrainer
    {
    public:
        void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                          const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                          bool isStretchingBottom, bool isStretchingRight) override;

        /** The largest size at the fixed ratio that fits in the one given,
            brought within the size limits. */
        juce::Point<int> sizeWithin (int width, int height) const noexcept;
        /** True when a size is within the limits and within a pixel of the ratio
            (hosts round the side they compute). */
        bool keepsProportions (int width, int height) const noexcept;

        /** True while the user drags the window's own resize corner. */
        std::function<bool()> isDraggedByUser;
    };

    /** The full-window panel behind the about card's controls. */
    class AboutOverlay : public juce::Component
    {
    public:
        explicit AboutOverlay (NewProjectAudioProcessorEditor& e) : editor (e) {}
        void paint (juce::Graphics&) override;

        NewProjectAudioProcessorEditor& editor;
        bool shown = false;

        /** The card drawn once while it is open, laid down as an image: the
            window's ticks repaint parts of what lies under it. */
        juce::Image drawn;
        juce::String drawnForVersion;

    private:
        void paintCard (juce::Graphics&);
    };

    /** The colour of the update notice in the header and on the about card. */
    static inline const juce::Colour kUpdatePink { 0xFFFFE0FFu };

    explicit NewProjectAudioProcessorEditor (NewProjectAudioProcessor&);
    ~NewProjectAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    /** Escape closes the about card. */
    bool keyPressed (const juce::KeyPress& key) override;

    /** A host that sets the window's size without asking the constrainer
        (some VST3 hosts call the view's onSize with their own window's size,
        or resize the window itself while laying out theirs) would get a
        stretched layout: the window takes the largest size at its ratio
        within its limits that fits instead, in the top-left corner of what
        holds it. True when it changed its size. */
    bool keepProportions();

    /** The product's update-check configuration; the version is the build's. */
    QuillmarUpdate::ProductConfig makeUpdateConfig() const;

    /** The small label fonts: regular at 8 and 10 times the scale, never
        smaller than at the design size. */
    juce::Font f8() const;
    juce::Font f10() const;

    /** Sets a button's text to a choice parameter's current value text in
        capitals; leaves it alone when there is no such parameter. */
    void refreshCycleButton (const juce::String& parameterId, juce::TextButton& button) const;
    /** The Character button's tooltip for the character its text names. */
    void updateCharacterTooltip();

    //==============================================================================
    // Members in construction order (destruction runs the other way).
    OriginSafeConstrainer constrainer;
    NewProjectAudioProcessor& audioProcessor;
    VLMLookAndFeel lnf;
    std::atomic<float> tooltipsEnabled { 1.0f };
    TogglingTooltipWindow tooltipWindow { this, 500 };

    juce::TextButton undoButton { "UNDO" }, redoButton { "REDO" }, resetButton { "RESET" }, abButton { "A" };

    bool updateCheckStarted = false;
    int updateTickCount = 0;
    juce::String latestVersion;
    bool badgeHover = false;
    juce::TextButton updateBadge, aboutZone;

    AboutOverlay aboutOverlay { *this };
    juce::TextButton aboutCloseZone, aboutCloseButton { "CLOSE" };
    juce::TextButton siteLink, guideLink, mailLink, logsLink, updateLink;
    juce::ToggleButton tooltipToggle { "Show tooltips" };

    juce::Slider inputGainSlider, ceilingSlider;
    juce::Label inputGainValueLabel, ceilingValueLabel;
    juce::TextButton msButton { "ST" }, truePeakButton;
    juce::Slider attackSlider, releaseSlider;
    juce::TextButton autoReleaseButton { "AUTO" };
    juce::Slider stereoLinkSlider, characterMixSlider;
    juce::TextButton peakButton { "PEAK" }, rmsButton { "RMS" };
    juce::ComboBox oversamplingBox, lookaheadBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> oversamplingAttachment, lookaheadAttachment;
    juce::TextButton characterButton;

    PresetStripComponent presetStrip { audioProcessor };

    int displayMode = 0; // 0 WAVE, 1 SCOPE
    juce::TextButton displayZone, integratedZone, grZone, maxGrZone, truePeakStatZone, psrZone, lraZone,
        tpClipStripZone, outMeterZone, grMeterZone, tpMeterZone;

    juce::TextButton gainMatchButton { "GAIN MATCH" }, bypassButton { "BYPASS" }, deltaButton { "DELTA" },
        monoButton { "MONO" };

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    std::unique_ptr<SliderAttachment> inputGainAttachment, ceilingAttachment, attackAttachment, releaseAttachment,
        stereoLinkAttachment, characterMixAttachment;
    std::unique_ptr<ButtonAttachment> autoReleaseAttachment, msModeAttachment, truePeakAttachment;

    MeterDisplayState meterDisplay;

private:
    // Steps of the timer's tick (EditorTimer.cpp).
    void advanceUpdateCheck();
    void followRestoredState();
    void stepMeterDisplay();
    /** What the window's own drawing shows now, for repainting only what changed. */
    velmora::editor::DrawnState describeDrawing (const velmora::editor::EditorLayout&) const;

    // Painting (EditorPaint.cpp).
    /** The layout and live areas the painting and the tick use, for the
        current size (computed again only when the size changes). */
    struct PaintGeometry
    {
        int width = -1, height = -1;
        velmora::editor::EditorLayout layout;
        velmora::editor::LiveAreas areas {};
    };
    const PaintGeometry& currentGeometry();
    velmora::editor::PaintedValues readPaintedValues() const;
    /** Everything of the window's own drawing that stands still at its size. */
    void paintStillParts (juce::Graphics&, const velmora::editor::EditorLayout&);
    /** What moves inside one live area; `fromImages`: the waveform area
        from its kept picture, else drawn as it stands. */
    void paintLiveArea (juce::Graphics&, velmora::editor::LiveArea, const velmora::editor::EditorLayout&,
                        const velmora::editor::PaintedValues&, bool fromImages);
    void drawLEDMeter (juce::Graphics&, juce::Rectangle<int> area, float level, float hold) const;
    void drawScaleStrip (juce::Graphics&, juce::Rectangle<int> area, bool rightSide) const;
    void drawGainReductionBar (juce::Graphics&, juce::Rectangle<int> area, float level, float marker) const;
    /** The monitoring status dot's colour at this point of its pulse, as drawn. */
    static juce::Colour statusDotColour (float pulsePhase);
    void drawTruePeakChannel (juce::Graphics&, juce::Rectangle<int> area, float level, bool clipLit, float hold) const;

    PaintGeometry geometry;
    /** The still drawing at the current size, drawn on the first paint at it. */
    velmora::editor::WindowBackdrop backdrop;
    /** The waveform area's picture, its trace moved along with the history. */
    velmora::editor::WaveformPicture waveform;

    /** The processor's state generation this window last showed: a host
        restore changes it, and the strip and A/B letter must follow. */
    juce::uint32 seenStateGeneration = 0;
    /** What the last tick's repaint left on screen; none before the first tick. */
    std::optional<velmora::editor::DrawnState> lastDrawn;

    // Click actions (EditorActions.cpp).
    void switchABSlot();
    void resetMeters();
    void selectDetection (int mode);
    void cycleCharacter();
    void toggleBypassMode (int mode);
    void toggleDisplayMode();

    /** The lit states, texts and enablement that follow the engine. */
    void refreshMirroredControls();

    // The about card (AboutOverlay.cpp): its controls' actions, open, close,
    // and the product page that the card and the header badge open.
    void connectAboutCard();
    void openAboutCard();
    void closeAboutCard();
    void openProductPage() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewProjectAudioProcessorEditor)
};
