#pragma once
// A plain text button inside a parent, set up in a given state for a
// look-and-feel to draw, as the editor and the preset strip have them. Used
// by the style tests and the style gallery; message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora::test
{
struct ButtonState
{
    bool toggled = false, highlighted = false, down = false, enabled = true, parentEnabled = true;
};

struct ButtonUnderTest
{
    ButtonUnderTest (juce::LookAndFeel& l, const juce::String& id, const juce::String& text, int w, int h, ButtonState s)
        : lnf (l), state (s), button (text)
    {
        button.setComponentID (id);
        parent.setSize (w, h);
        parent.addAndMakeVisible (button);
        button.setBounds (0, 0, w, h);
        button.setLookAndFeel (&lnf);
        button.setToggleState (state.toggled, juce::dontSendNotification);
        button.setEnabled (state.enabled);
        parent.setEnabled (state.parentEnabled);
    }

    ~ButtonUnderTest() { button.setLookAndFeel (nullptr); }

    /** Draws as the framework's text button paints: the background with the
        button's own colour, then the text, with the state's mouse flags. */
    void draw (juce::Graphics& g, bool background = true, bool text = true)
    {
        if (background)
            lnf.drawButtonBackground (g, button,
                                      button.findColour (state.toggled ? juce::TextButton::buttonOnColourId
                                                                       : juce::TextButton::buttonColourId),
                                      state.highlighted, state.down);
        if (text)
            lnf.drawButtonText (g, button, state.highlighted, state.down);
    }

    juce::LookAndFeel& lnf;
    ButtonState state;
    juce::Component parent;
    juce::TextButton button;
};
} // namespace velmora::test
