// The preset strip's look-and-feels and their accessors. Message thread only
// (the accessors' first calls are guarded like any function-local static).
#include "style/PresetLookAndFeels.h"

#include "style/Fonts.h"
#include "style/Palette.h"

namespace
{
// Matches the component IDs of the preset strip's three buttons. The background and text methods
// below both key on these same IDs, so a renamed button loses its custom drawing in both places at
// once.
bool isStripButton (const juce::String& id)
{
    return id == "presetPrev" || id == "presetNext" || id == "presetName";
}

// Strokes with curved joints and the caller's end caps. The chevrons, tick and sub-menu arrow are
// all open two-segment paths drawn through here.
void strokeOpenPath (juce::Graphics& g, const juce::Path& path, float thickness, juce::PathStrokeType::EndCapStyle ends)
{
    g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, ends));
}
} // namespace

//==============================================================================
PresetLookAndFeel::PresetLookAndFeel()
{
    using P = VLMPalette;
    // The highlight tint at alpha 0x2E is the same one drawPopupMenuItem fills highlighted rows
    // with, so menus look alike whichever method paints them.
    setColour (juce::PopupMenu::backgroundColourId, P::raised);
    setColour (juce::PopupMenu::textColourId, P::text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, P::accent.withAlpha ((juce::uint8) 0x2E));
    setColour (juce::PopupMenu::highlightedTextColourId, P::text);
    setColour (juce::PopupMenu::headerTextColourId, P::muted);
    setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
    setColour (juce::TextButton::textColourOffId, P::muted);
    setColour (juce::TextButton::textColourOnId, P::text);
    setColour (juce::ComboBox::outlineColourId, P::border);
    setColour (juce::AlertWindow::backgroundColourId, P::raised);
    setColour (juce::AlertWindow::textColourId, P::text);
    setColour (juce::AlertWindow::outlineColourId, P::border);
}

PresetLookAndFeel::~PresetLookAndFeel() = default;

void PresetLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                              bool highlighted, bool down)
{
    // Strip buttons get no background at all; everything visible comes from drawButtonText.
    if (isStripButton (button.getComponentID()))
        return;

    juce::LookAndFeel_V4::drawButtonBackground (g, button, backgroundColour, highlighted, down);
}

juce::Font PresetLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // The height is 60% of the button height in integer steps, capped at 16. A 24-pixel button
    // gives 24 * 6 / 10 = 14; a 30-pixel one gives 18, which is capped to 16.
    return Fonts::get().medium ((float) juce::jmin (16, buttonHeight * 6 / 10));
}

void PresetLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    using P = VLMPalette;
    const auto id = button.getComponentID();
    // Hovered and pressed look the same.
    const bool active = highlighted || down;
    const auto w = (float) button.getWidth(), h = (float) button.getHeight();

    if (id == "presetPrev" || id == "presetNext")
    {
        const auto cx = w / 2.0f, cy = h / 2.0f;
        // The sign of d sets the direction. For presetPrev (d = -1.5) the ends sit at cx + 1.5 and
        // the tip at cx - 1.5, a "<" 3 pixels wide and 10 tall. For presetNext the signs swap,
        // giving ">".
        const auto d = id == "presetPrev" ? -1.5f : 1.5f;

        juce::Path chevron;
        chevron.startNewSubPath (cx - d, cy - 5.0f);
        chevron.lineTo (cx + d, cy);
        chevron.lineTo (cx - d, cy + 5.0f);

        // Disabled is tested first, so a disabled button never shows the active colour even while
        // hovered.
        g.setColour (! button.isEnabled() ? P::headerMuted.withAlpha ((juce::uint8) 0x59)
                     : active             ? P::text
                                          : P::headerLabel.withAlpha ((juce::uint8) 0xB2));
        strokeOpenPath (g, chevron, 1.3f, juce::PathStrokeType::butt);
        return;
    }

    if (id == "presetName")
    {
        // The font is chosen per name, so a name in a script the medium face lacks switches to an
        // installed face that covers it.
        g.setFont (presetNameFont (button.getButtonText()));
        g.setColour (active ? P::text : P::headerLabel);
        // The last argument asks for an ellipsis when the name is wider than the button.
        g.drawText (button.getButtonText(), juce::Rectangle<float> (0.0f, 0.0f, w, h), juce::Justification::centred, true);
        return;
    }

    // Any other text button uses the V2 base text drawing, with highlight and pressed passed as
    // false.
    juce::LookAndFeel_V2::drawButtonText (g, button, false, false);
}

juce::Font PresetLookAndFeel::presetNameFont (const juce::String& name)
{
    const auto& fonts = Fonts::get();
    // coveringFont keeps this 10.5-pixel height and the 0.1 kerning when it picks another family,
    // and it remembers its choice per face and name.
    return fonts.coveringFont (fonts.medium (10.5f).withExtraKerningFactor (0.1f), name);
}

// These sizes are fixed and come from the embedded faces; they fall back to the system sans-serif
// only when a face did not load.
juce::Font PresetLookAndFeel::getAlertWindowMessageFont() { return Fonts::get().regular (15.0f); }
juce::Font PresetLookAndFeel::getAlertWindowFont()        { return Fonts::get().regular (12.0f); }
juce::Font PresetLookAndFeel::getPopupMenuFont()          { return Fonts::get().regular (17.0f); }
juce::Font PresetLookAndFeel::getAlertWindowTitleFont()    { return Fonts::get().medium (18.0f); }

void PresetLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                      juce::TextLayout& textLayout)
{
    // The window's layout keeps an 80-pixel column for the icon and starts the
    // text 30 pixels down; the sign is drawn in that column, level with the title.
    constexpr int iconColumn = 80, textTop = 30;
    const auto bounds = alert.getLocalBounds().toFloat();

    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds, 4.0f);
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    // Insetting by half a pixel puts the 1-pixel outline on pixel centres inside the window's
    // bounds.
    g.drawRoundedRectangle (bounds.reduced (0.5f), 4.0f, 1.0f);

    // With no icon, iconSpace stays 0 and the text starts at x = 0 with the full width.
    int iconSpace = 0;
    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
    {
        iconSpace = iconColumn;
        // The sign spans x 24 to 58 and y 27 to 57. That keeps it within the 80-pixel column,
        // starting 3 pixels above textTop so it sits level with the title.
        const juce::Rectangle<float> sign (24.0f, (float) textTop - 3.0f, 34.0f, 30.0f);
        const bool warning = alert.getAlertType() == juce::MessageBoxIconType::WarningIcon;

        juce::Path shape;
        // The triangle's apex is at the top centre. The circle is 30 by 30, centred in the sign's
        // rectangle.
        if (warning)
            shape.addTriangle (sign.getCentreX(), sign.getY(), sign.getRight(), sign.getBottom(), sign.getX(), sign.getBottom());
        else
            shape.addEllipse (sign.withSizeKeepingCentre (sign.getHeight(), sign.getHeight()));
        g.setColour (warning ? VLMPalette::clipR : VLMPalette::accent);
        g.fillPath (shape.createPathWithRoundedCorners (3.0f));

        // "!" for a warning, "i" otherwise, drawn as shapes: no font needed.
        const auto cx = sign.getCentreX();
        // With sign.getY() = 27 and getBottom() = 57, a warning's stem runs from 37 to 47 with the
        // dot at 51, forming "!". The "i" has its dot at 34.5 and its stem from 39 to 51. Both are
        // centred on x = 41.
        const auto stemTop = warning ? sign.getY() + 10.0f : sign.getY() + 12.0f;
        const auto stemBottom = sign.getBottom() - (warning ? 10.0f : 6.0f);
        const auto dotY = warning ? sign.getBottom() - 6.0f : sign.getY() + 7.5f;
        // The mark is drawn in the background colour, so it reads as cut out of the sign.
        g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
        g.fillRoundedRectangle (cx - 1.5f, stemTop, 3.0f, stemBottom - stemTop, 1.5f);
        g.fillEllipse (cx - 1.75f, dotY - 1.75f, 3.5f, 3.5f);
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    // The text area stops 20 pixels above the button row, and the text is drawn in the text colour
    // set above.
    textLayout.draw (g, juce::Rectangle<int> (iconSpace, textTop, alert.getWidth() - iconSpace,
                                              alert.getHeight() - getAlertWindowButtonHeight() - 20).toFloat());
}

void PresetLookAndFeel::drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics& g, const juce::Path& path, juce::Image&)
{
    g.setColour (VLMPalette::raised);
    g.fillPath (path);
    g.setColour (VLMPalette::border);
    // The border is 1.2 pixels wide around the same fill colour as the popup menus.
    g.strokePath (path, juce::PathStrokeType (1.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

float PresetLookAndFeel::getCallOutBoxCornerSize (const juce::CallOutBox&)
{
    return 6.0f;
}

//==============================================================================
PresetPopupLookAndFeel::~PresetPopupLookAndFeel() = default;

void PresetPopupLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (VLMPalette::raised);
    g.setColour (VLMPalette::border);
    g.drawRect (0, 0, width, height, 1);
}

void PresetPopupLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                bool isSeparator, bool isActive, bool isHighlighted, bool isTicked,
                                                bool hasSubMenu, const juce::String& text, const juce::String&,
                                                const juce::Drawable*, const juce::Colour*)
{
    using P = VLMPalette;
    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

    if (isSeparator)
    {
        g.setColour (P::border);
        // The separator is inset 10 pixels at each end. jmax keeps its length from going negative
        // in rows narrower than 20 pixels.
        g.drawLine ((float) (x + 10), (float) (y + h / 2), (float) (x + 10 + juce::jmax (w - 20, 0)), (float) (y + h / 2), 1.0f);
        return;
    }

    // Disabled items never get the highlight, even under the mouse.
    if (isHighlighted && isActive)
    {
        g.setColour (P::accent.withAlpha ((juce::uint8) 0x2E));
        g.fillRect (area);
    }

    auto textArea = juce::Rectangle<int> (x + 12, y, juce::jmax (w - 24, 0), h);
    // The leftmost 18 pixels are taken from every item, ticked or not, so item texts line up in
    // one column.
    const auto tickColumn = textArea.removeFromLeft (juce::jmin (18, textArea.getWidth()));

    if (isTicked)
    {
        const auto tcx = (float) (tickColumn.getX() + tickColumn.getWidth() / 2), tcy = (float) (y + h / 2);
        juce::Path tick;
        tick.startNewSubPath (tcx - 4.0f, tcy);
        tick.lineTo (tcx - 1.0f, tcy + 3.3f);
        tick.lineTo (tcx + 4.5f, tcy - 4.0f);
        // A ticked but disabled item keeps its tick, dimmed to alpha 0x66.
        g.setColour (isActive ? P::accent : P::accent.withAlpha ((juce::uint8) 0x66));
        strokeOpenPath (g, tick, 1.6f, juce::PathStrokeType::rounded);
    }

    juce::Rectangle<int> arrowColumn;
    // The arrow column is only taken for items with a sub-menu; other items keep the full width
    // for text.
    if (hasSubMenu)
        arrowColumn = textArea.removeFromRight (juce::jmin (16, textArea.getWidth()));

    g.setColour (isActive ? P::text : P::muted.withAlpha ((juce::uint8) 0x80));
    // The 17-pixel popup font is swapped for a covering face when an item's text uses characters
    // the embedded face lacks.
    g.setFont (Fonts::get().coveringFont (getPopupMenuFont(), text));
    // Text is fitted on one line inside the area left after the tick and arrow columns.
    g.drawFittedText (text, textArea, juce::Justification::centredLeft, 1);

    if (hasSubMenu)
    {
        const auto acx = (float) (arrowColumn.getX() + arrowColumn.getWidth() / 2), acy = (float) (y + h / 2);
        juce::Path arrow;
        arrow.startNewSubPath (acx - 3.0f, acy - 4.5f);
        arrow.lineTo (acx + 3.5f, acy);
        arrow.lineTo (acx - 3.0f, acy + 4.5f);
        g.setColour (isActive ? P::muted : P::muted.withAlpha ((juce::uint8) 0x80));
        strokeOpenPath (g, arrow, 1.4f, juce::PathStrokeType::rounded);
    }
}

void PresetPopupLookAndFeel::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                         const juce::String& sectionName)
{
    g.setColour (VLMPalette::muted);
    g.setFont (sectionHeaderFont());
    // The header uses the same 12-pixel inset as the items, aligned bottom-left so it sits just
    // above the items it names.
    g.drawFittedText (sectionName, area.getX() + 12, area.getY(), juce::jmax (area.getWidth() - 24, 0), area.getHeight(),
                      juce::Justification::bottomLeft, 1);
}

juce::Font PresetPopupLookAndFeel::sectionHeaderFont()
{
    return Fonts::get().medium (12.0f).withExtraKerningFactor (0.05f);
}

//==============================================================================
PresetLookAndFeel& getPresetLookAndFeel()
{
    // A function-local static, built on the first call and shared by every editor; callers must
    // not delete it.
    static PresetLookAndFeel instance;
    return instance;
}

PresetPopupLookAndFeel& getPresetPopupLookAndFeel()
{
    static PresetPopupLookAndFeel instance;
    return instance;
}
