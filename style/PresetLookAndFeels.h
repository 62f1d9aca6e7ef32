#pragma once
// The look-and-feels of the preset strip, its call-outs, alert windows and
// popup menus, in fixed pixel sizes. One instance of each serves every editor
// of the module. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

/** The preset strip's buttons ("presetPrev", "presetNext", "presetName"), the
    Save As and Rename call-outs and the strip's alert windows. */
class PresetLookAndFeel : public juce::LookAndFeel_V4
{
public:
    PresetLookAndFeel();
    ~PresetLookAndFeel() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    /** The embedded medium face at the framework's title size: the framework's
        own title font would be read from the system. */
    juce::Font getAlertWindowTitleFont() override;
    /** The framework's alert box with a warning sign that stays inside its
        own column: the framework draws one bigger than the window's corner,
        over the title and the first button, with a system font's "!". */
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;
    juce::Font getPopupMenuFont() override;
    /** The preset name's font in the strip: the medium face, or, for a name
        in a script it lacks, an installed face that has every character. */
    static juce::Font presetNameFont (const juce::String& name);
    void drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics&, const juce::Path&, juce::Image&) override;
    float getCallOutBoxCornerSize (const juce::CallOutBox&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetLookAndFeel)
};

/** The preset menu and the preset context menu: section headers, ticks and
    sub-menu arrows on the preset look-and-feel's colours. */
class PresetPopupLookAndFeel : public PresetLookAndFeel
{
public:
    PresetPopupLookAndFeel() = default;
    ~PresetPopupLookAndFeel() override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area,
                            bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                            const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area,
                                     const juce::String& sectionName) override;
    /** The section headers' font. */
    static juce::Font sectionHeaderFont();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetPopupLookAndFeel)
};

/** The one `PresetLookAndFeel` of the module, built on first use. */
PresetLookAndFeel& getPresetLookAndFeel();

/** The one `PresetPopupLookAndFeel` of the module, built on first use. */
PresetPopupLookAndFeel& getPresetPopupLookAndFeel();
