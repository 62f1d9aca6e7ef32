#pragma once
// The plug-in window's look-and-feel: buttons drawn by component ID, the
// knobs, the fonts of labels, combo boxes and menus, and the tooltips. Message
// thread only; the editor writes `scale` and `characterColour`, the drawing
// only reads them.
#include <juce_gui_basics/juce_gui_basics.h>

#include "style/Palette.h"

/** Draws plain framework controls in the window's style. Buttons are not
    subclassed: each is drawn from its component ID, toggle state, mouse state
    and, for the Character button, its text. The palette's colours are
    reachable as its static members (`VLMLookAndFeel::accent`). */
class VLMLookAndFeel : public juce::LookAndFeel_V4,
                       public VLMPalette
{
public:
    VLMLookAndFeel();
    ~VLMLookAndFeel() override;

    //==============================================================================
    // Buttons
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    /** The framework's tick box and text, with the text in the embedded
        regular face instead of a system font. */
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    //==============================================================================
    // Knobs, fonts and tooltips
    juce::Font getPopupMenuFont() override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Font getLabelFont (juce::Label&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider&) override;
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    //==============================================================================
    /** The glow colour of an "alwaysLit" button by its text: the Character
        named, or `mSeg` for any other text (CLEAN among them). */
    static juce::Colour characterColourFor (const juce::String& buttonText);

    /** Where a tip of the given size goes for a mouse at `mouse`: right of and
        below the mouse in the area's upper-left, left of and above it in the
        lower-right, always inside the area. */
    static juce::Rectangle<int> placeTooltip (int width, int height, juce::Point<int> mouse,
                                              juce::Rectangle<int> area);

    /** Inner and outer radius of the knob's pointer for a knob of radius r at
        scale s; the outer end never comes inside the inner one. */
    static juce::Range<float> knobPointerRadii (float r, float s) noexcept;

    /** s, the window's scale factor (editor width / 1120). */
    float scale = 1.0f;
    /** The colour of the current Character choice, for the knobs' value arcs and caps. */
    juce::Colour characterColour = charClean;

private:
    void drawLamp (juce::Graphics&, juce::Button&, bool highlighted) const;
    void drawBypassPlate (juce::Graphics&, juce::Button&, bool highlighted) const;
    void drawGlowButton (juce::Graphics&, juce::Button&, bool highlighted, bool down) const;
    void drawArrow (juce::Graphics&, juce::Button&, bool mirrored, bool highlighted, bool down) const;
    void drawABLetters (juce::Graphics&, juce::TextButton&, bool highlighted) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VLMLookAndFeel)
};
