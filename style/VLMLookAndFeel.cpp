// The window's look-and-feel: the dispatch on component ID, one helper per
// drawing, the knob and the tooltips. Message thread only.
#include "style/VLMLookAndFeel.h"

#include "style/Fonts.h"

namespace
{
// Fill of the outer rounded body drawn under every glow button, lit or not, so the face always
// sits on this colour.
const juce::Colour kGlowBody { 0xFF121316u };
// Fill of the knob's whole ellipse, painted before the gradient disc; the disc is 1.2 s smaller,
// so this shows as a thin ring around it.
const juce::Colour kKnobBody { 0xFF282A30u };

// Matches on prefix only, so any ID that begins with either word, whatever follows, gets no
// background from drawButtonBackground.
bool isZone (const juce::String& id)
{
    return id.startsWith ("aboutHitzone") || id.startsWith ("invisible");
}

/** The tip text in its one font, centred, in lines of balanced length. */
juce::TextLayout layoutTooltip (const juce::String& text, juce::Colour colour)
{
    // getTooltipBounds measures with this function and drawTooltip draws with it, so the measured
    // box and the drawn text come from the same font, size and wrapping.
    juce::AttributedString s;
    s.setJustification (juce::Justification::centred);
    s.append (text, Fonts::get().medium (13.0f), colour);

    juce::TextLayout layout;
    // Lines wrap at a width of at most 400, and the wrap points are evened out so a two-line tip
    // has lines of similar length.
    layout.createLayoutWithBalancedLineLengths (s, 400.0f);
    return layout;
}

/** (x, y, w, h) with the sizes clamped at 0. */
juce::Rectangle<float> clampedRect (float x, float y, float w, float h)
{
    // Small components give negative sizes for the inset rectangles. For example, a 4 px wide
    // button gives w - 6 = -2, which becomes 0, so the rectangle is empty rather than inverted.
    return { x, y, juce::jmax (0.0f, w), juce::jmax (0.0f, h) };
}

juce::Point<float> onCircle (float cx, float cy, float radius, float angle)
{
    // Angle in radians from the positive x axis. With screen y pointing down, larger angles turn
    // clockwise.
    return { cx + radius * std::cos (angle), cy + radius * std::sin (angle) };
}

/** 41 points from `from` to `to` on a circle, as the knob's track and value arc. */
juce::Path arcThroughPoints (float cx, float cy, float radius, float from, float to)
{
    juce::Path p;
    // i runs from 0 to 40, giving 41 points and 40 straight segments. At slider position 0, from
    // equals to, every point coincides and the value arc has no length.
    for (int i = 0; i <= 40; ++i)
    {
        const auto pt = onCircle (cx, cy, radius, from + ((float) i / 40.0f) * (to - from));
        if (i == 0)
            p.startNewSubPath (pt);
        else
            p.lineTo (pt);
    }
    return p;
}

void strokeCentredArc (juce::Graphics& g, float cx, float cy, float radius, float from, float to, float thickness)
{
    juce::Path p;
    // Unlike onCircle, addCentredArc measures angles clockwise from 12 o'clock. Butt caps end the
    // stroke square at exactly the given angles.
    p.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
    g.strokePath (p, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
}

void fillCircle (juce::Graphics& g, float cx, float cy, float radius)
{
    // Converts a centre and radius into the bounding box that fillEllipse takes.
    g.fillEllipse (cx - radius, cy - radius, 2.0f * radius, 2.0f * radius);
}
} // namespace

//==============================================================================
VLMLookAndFeel::VLMLookAndFeel()
{
    // Gives the framework colour IDs palette values, so components these overrides do not draw
    // (labels, combo boxes, menus) still follow the palette. drawButtonText reads textColourOffId
    // back for unlit buttons.
    setColour (juce::ResizableWindow::backgroundColourId, bg);
    setColour (juce::Label::textColourId, text);
    setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::TextButton::buttonColourId, raised);
    setColour (juce::TextButton::buttonOnColourId, accent.withAlpha ((juce::uint8) 0x29));
    setColour (juce::TextButton::textColourOffId, muted);
    setColour (juce::TextButton::textColourOnId, text);
    setColour (juce::ComboBox::backgroundColourId, raised);
    setColour (juce::ComboBox::textColourId, text);
    setColour (juce::ComboBox::outlineColourId, border);
    setColour (juce::ComboBox::arrowColourId, muted);
    setColour (juce::PopupMenu::backgroundColourId, surface);
    setColour (juce::PopupMenu::textColourId, text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, accent.withAlpha ((juce::uint8) 0x2E));
    setColour (juce::PopupMenu::highlightedTextColourId, text);
}

VLMLookAndFeel::~VLMLookAndFeel() = default;

//==============================================================================
void VLMLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                           bool highlighted, bool down)
{
    // The backgroundColour argument is ignored and the drawing is chosen by ID alone. Zones, the
    // A/B toggle and the two arrows paint nothing here, because drawButtonText draws the arrows
    // and the A/B letters in full.
    const auto id = button.getComponentID();

    if (isZone (id) || id == "abToggle" || id == "undoArrow" || id == "redoArrow")
        return;

    if (id == "truePeakLamp")
        drawLamp (g, button, highlighted);
    else if (id == "headerBypass")
        drawBypassPlate (g, button, highlighted);
    else
        drawGlowButton (g, button, highlighted, down);
}

juce::Font VLMLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    // Constant 8.5 × scale, whatever the button's height.
    return Fonts::get().regular (8.5f * scale);
}

void VLMLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    // The checks run in this order: the lamp has no text, the bypass plate always shows the fixed
    // word BYPASS rather than its button text, and the arrows and A/B letters are drawn whole
    // here. Everything else falls through to the generic centred text.
    const auto id = button.getComponentID();
    const auto w = (float) button.getWidth(), h = (float) button.getHeight();

    if (id == "truePeakLamp")
        return;

    if (id == "headerBypass")
    {
        g.setFont (Fonts::get().medium (9.0f * scale).withExtraKerningFactor (0.1f));
        // The word takes the accent colour when bypass is on and headerMuted when it is off.
        g.setColour (button.getToggleState() ? accent : headerMuted);
        g.drawText ("BYPASS", juce::Rectangle<float> (0.0f, 0.0f, w, h), juce::Justification::centred, true);
        return;
    }

    if (id == "undoArrow" || id == "redoArrow")
    {
        drawArrow (g, button, id == "redoArrow", highlighted, down);
        return;
    }

    if (id == "abToggle")
    {
        drawABLetters (g, button, highlighted);
        return;
    }

    // These are the same conditions as `lit` in drawGlowButton, so text is white exactly when the
    // face glows. Otherwise it uses textColourOffId, which the constructor sets to muted unless
    // the button overrides it.
    const bool white = button.getToggleState() || down || id == "msToggle" || id == "alwaysLit";
    g.setColour (white ? juce::Colours::white : button.findColour (juce::TextButton::textColourOffId));
    g.setFont (Fonts::get().regular (8.5f * scale));
    g.drawText (button.getButtonText(), juce::Rectangle<float> (0.0f, 0.0f, w, h), juce::Justification::centred, false);
}

void VLMLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    // The framework's layout and sizes; only the face is ours, so the text
    // never depends on the fonts installed on the machine.
    const auto fontSize = std::min (15.0f, (float) button.getHeight() * 0.75f);
    // The tick box is square, 1.1 × the font size, 4 px from the left and centred vertically. For
    // a 16 px button: font 12, tick 13.2, top at 1.4, and the text trimmed 13 + 10 = 23 px from
    // the left.
    const auto tickWidth = fontSize * 1.1f;
    drawTickBox (g, button, 4.0f, ((float) button.getHeight() - tickWidth) * 0.5f, tickWidth, tickWidth,
                 button.getToggleState(), button.isEnabled(), highlighted, down);

    g.setColour (button.findColour (juce::ToggleButton::textColourId));
    g.setFont (Fonts::get().regular (fontSize));
    // The opacity is set after the colour, so disabled text is drawn at half strength. drawTickBox
    // gets isEnabled separately and dims the box itself.
    if (! button.isEnabled())
        g.setOpacity (0.5f);
    g.drawFittedText (button.getButtonText(),
                      button.getLocalBounds().withTrimmedLeft (juce::roundToInt (tickWidth) + 10).withTrimmedRight (2),
                      juce::Justification::centredLeft, 10);
}

juce::Colour VLMLookAndFeel::characterColourFor (const juce::String& buttonText)
{
    // Exact, case-sensitive matches. SOFT maps to accent rather than a char colour, and "soft" in
    // lower case falls through to mSeg.
    if (buttonText == "SOFT")    return accent;
    if (buttonText == "WARM")    return charWarm;
    if (buttonText == "PUNCHY")  return charPunchy;
    if (buttonText == "VINTAGE") return charVintage;
    return mSeg;
}

void VLMLookAndFeel::drawLamp (juce::Graphics& g, juce::Button& button, bool highlighted) const
{
    const auto cx = (float) button.getWidth() / 2.0f, cy = (float) button.getHeight() / 2.0f;
    // The lamp's radius scales with the window and is independent of the button size. When on, the
    // halo is 2.1 r, which at scale 1 needs about 15.1 px across.
    const auto r = 3.6f * scale;

    if (button.getToggleState())
    {
        g.setColour (truePeakActive.withAlpha ((juce::uint8) 0x2E));
        fillCircle (g, cx, cy, 2.1f * r);
        g.setColour (truePeakActive);
        fillCircle (g, cx, cy, r);
        return;
    }

    g.setColour (border.brighter (highlighted ? 0.55f : 0.15f));
    g.drawEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r, 1.2f * scale);
}

void VLMLookAndFeel::drawBypassPlate (juce::Graphics& g, juce::Button& button, bool highlighted) const
{
    const auto w = (float) button.getWidth(), h = (float) button.getHeight();
    // The plate is always filled with raised. The outline is accent when on, a brighter border on
    // hover, and plain border otherwise, and it is 1.5 × scale thick when on.
    const auto corner = 3.0f * scale;
    const bool on = button.getToggleState();

    g.setColour (raised);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, corner);

    g.setColour (on ? accent : highlighted ? border.brighter (0.35f) : border);
    // Inset by half a pixel so a 1 px stroke falls inside the component instead of being half
    // clipped at the edges.
    g.drawRoundedRectangle (clampedRect (0.5f, 0.5f, w - 1.0f, h - 1.0f), corner, on ? 1.5f * scale : scale);
}

void VLMLookAndFeel::drawGlowButton (juce::Graphics& g, juce::Button& button, bool highlighted, bool down) const
{
    const auto id = button.getComponentID();
    const auto w = (float) button.getWidth(), h = (float) button.getHeight();
    const bool on = button.getToggleState();
    // msToggle and alwaysLit glow whatever their toggle state. msToggle only switches its glow
    // colour to accentGn while on.
    const bool lit = down || on || id == "msToggle" || id == "alwaysLit";

    const auto glow = (id == "msToggle" && on) ? accentGn
                    : id == "deltaToggle"      ? accentPk
                    : id == "alwaysLit"        ? characterColourFor (button.getButtonText())
                                               : accent;

    // Three nested rectangles: the body inset 0.5, the face 2.5 and the rim 3.0. Corner radii
    // shrink with the inset (c + 1.5, c, c - 0.5) so the corners stay roughly concentric. At scale
    // 1 a 40×20 button gives a 39×19 body, a 35×15 face and a 34×14 rim.
    const auto c = 3.0f * scale;
    const auto body = clampedRect (0.5f, 0.5f, w - 1.0f, h - 1.0f);
    const auto face = clampedRect (2.5f, 2.5f, w - 5.0f, h - 5.0f);
    const auto rim  = clampedRect (3.0f, 3.0f, w - 6.0f, h - 6.0f);

    g.setColour (kGlowBody);
    g.fillRoundedRectangle (body, c + 1.5f);

    if (lit)
    {
        // Radial gradient from the face's centre to its top-left corner, so the corners reach the
        // outer colour. The whitened centre fades to a mid-alpha stop at 0.6 and then to the
        // fainter edge.
        juce::ColourGradient gradient (glow.interpolatedWith (juce::Colours::white, 0.22f).withAlpha ((juce::uint8) 0xBF),
                                       face.getCentre(),
                                       glow.withAlpha ((juce::uint8) 0x4C), face.getTopLeft(), true);
        gradient.addColour (0.6, glow.withAlpha ((juce::uint8) 0x80));
        g.setGradientFill (gradient);
    }
    else
    {
        g.setColour (highlighted ? raised.brighter (0.06f) : raised);
    }
    g.fillRoundedRectangle (face, c);

    // The rim highlight is stronger on a lit face than on an unlit one.
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (lit ? 0x2E : 0x0F)));
    g.drawRoundedRectangle (rim, c - 0.5f, 1.0f);
}

void VLMLookAndFeel::drawArrow (juce::Graphics& g, juce::Button& button, bool mirrored, bool highlighted, bool down) const
{
    const auto w = (float) button.getWidth(), h = (float) button.getHeight();

    // The disabled colour is checked first, so a disabled arrow ignores hover and press.
    g.setColour (! button.isEnabled()      ? headerMuted.withAlpha ((juce::uint8) 0x73)
                 : (highlighted || down)   ? text
                                           : headerLabel);

    // The radius is 0.3 of the shorter side. The arc runs clockwise from 0.3π to 1.7π in
    // addCentredArc's convention, leaving a gap of 0.6π at the top.
    const auto radius = 0.3f * juce::jmin (w, h);
    const auto pi = juce::MathConstants<float>::pi;

    juce::Path arc;
    arc.addCentredArc (0.0f, 0.0f, radius, radius, 0.0f, 0.3f * pi, 1.7f * pi, true);

    // p is the arc's start point at angle 0.3π, expressed in that same clockwise-from-12-o'clock
    // convention. The arrowhead is built around it.
    const juce::Point<float> p (radius * std::sin (0.3f * pi), -radius * std::cos (0.3f * pi));
    const auto a = 0.62f * radius;
    juce::Path head;
    // The tip lies 0.55 a below p (screen y grows downward) and the base is 1.44 a wide, 0.3 a
    // above p.
    head.addTriangle (p.x, p.y + 0.55f * a, p.x - 0.72f * a, p.y - 0.3f * a, p.x + 0.72f * a, p.y - 0.3f * a);

    // Both paths are built around the origin. The mirror is applied before the translation so the
    // redo arrow flips about its own centre; the other way round it would land at -w/2.
    const auto placement = (mirrored ? juce::AffineTransform::scale (-1.0f, 1.0f) : juce::AffineTransform())
                               .translated (w / 2.0f, h / 2.0f);

    g.strokePath (arc, juce::PathStrokeType (1.3f, juce::PathStrokeType::curved, juce::PathStrokeType::butt), placement);
    g.fillPath (head, placement);
}

void VLMLookAndFeel::drawABLetters (juce::Graphics& g, juce::TextButton& button, bool highlighted) const
{
    const int w = button.getWidth(), h = button.getHeight();
    // Text "A" marks A as active. Any other text, not only "B", makes B the active side.
    const bool aActive = button.getButtonText() == "A";
    const auto inactive = highlighted ? headerLabel.brighter (0.25f) : headerLabel.withAlpha ((juce::uint8) 0xA6);

    g.setFont (Fonts::get().medium (10.0f * scale).withExtraKerningFactor (0.1f));
    g.setColour (aActive ? text : inactive);
    // The halves are w / 2 and w - w / 2, so odd widths lose no pixel: w = 41 gives 20 and 21.
    g.drawText ("A", juce::Rectangle<int> (0, 0, w / 2, h), juce::Justification::centred, true);
    g.setColour (aActive ? inactive : text);
    g.drawText ("B", juce::Rectangle<int> (w / 2, 0, w - w / 2, h), juce::Justification::centred, true);

    g.setColour (border.withAlpha ((juce::uint8) 0x8C));
    g.drawLine ((float) (w / 2), 4.0f * scale, (float) (w / 2), (float) h - 4.0f * scale, 1.0f);
}

//==============================================================================
juce::Font VLMLookAndFeel::getPopupMenuFont()
{
    // Fixed at 17 with no scale, unlike the button and label fonts.
    return Fonts::get().regular (17.0f);
}

juce::Font VLMLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // 0.85 × the box height, capped at 15. A 16 px box gives 13.6 and a 20 px box gives 15.
    return Fonts::get().regular (juce::jmin (0.85f * (float) box.getHeight(), 15.0f));
}

juce::Font VLMLookAndFeel::getLabelFont (juce::Label&)
{
    return Fonts::get().regular (10.0f * scale);
}

juce::Range<float> VLMLookAndFeel::knobPointerRadii (float r, float s) noexcept
{
    // With r below about 7 s the literal outer radius r - 5.5 s falls inside
    // 0.22 r and the pointer would turn round through the centre.
    const auto inner = 0.22f * r;
    // With r = 30 and s = 1 the pointer spans 6.6 to 24.5. With r = 5 the outer radius would be
    // -0.5, so it is raised to 1.1 and the pointer has no length.
    return { inner, juce::jmax (inner, r - 5.5f * s) };
}

void VLMLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                       float position, float startAngle, float endAngle, juce::Slider&)
{
    const auto s = scale;
    const auto pi = juce::MathConstants<float>::pi;
    const auto span = endAngle - startAngle;
    // position is in 0..1 and maps linearly onto the angle span. v is shared by the value arc and
    // the pointer.
    const auto v = startAngle + position * span;

    // The 6 s inset leaves room for the ticks, which end at r + 6 s, exactly half the component's
    // shorter side. At 80×80 and s = 1: r = 34 and the ticks run from 36.5 to 40.
    const auto area = clampedRect ((float) x + 6.0f * s, (float) y + 6.0f * s,
                                   (float) width - 12.0f * s, (float) height - 12.0f * s);
    const auto r = juce::jmin (area.getWidth(), area.getHeight()) / 2.0f;
    const auto cx = area.getCentreX(), cy = area.getCentreY();

    // Scale ticks.
    g.setColour (muted.withAlpha ((juce::uint8) 0x8C));
    // Twelve ticks with eleven gaps, the first at the start angle and the last at the end angle.
    // Their width never drops below 0.9.
    for (int i = 0; i <= 11; ++i)
    {
        const auto angle = startAngle + ((float) i / 11.0f) * span;
        g.drawLine (juce::Line<float> (onCircle (cx, cy, r + 2.5f * s, angle), onCircle (cx, cy, r + 6.0f * s, angle)),
                    juce::jmax (s, 0.9f));
    }

    // Track and value arc.
    const juce::PathStrokeType arcStroke (juce::jmax (1.7f * s, 1.3f), juce::PathStrokeType::curved, juce::PathStrokeType::butt);
    g.setColour (border.withAlpha ((juce::uint8) 0x80));
    // The track and value arc sit 1.3 s outside the body, between it and the ticks that begin at
    // 2.5 s. The value arc is drawn over the full track.
    g.strokePath (arcThroughPoints (cx, cy, r + 1.3f * s, startAngle, endAngle), arcStroke);
    g.setColour (characterColour.withAlpha ((juce::uint8) 0xD9));
    g.strokePath (arcThroughPoints (cx, cy, r + 1.3f * s, startAngle, v), arcStroke);

    // Body, rim light, disc, rim shade.
    g.setColour (kKnobBody);
    // The paint order matters: each later layer (rim light, disc, rim shade, pointer, caps) covers
    // the earlier ones.
    g.fillEllipse (area);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x4C));
    strokeCentredArc (g, cx, cy, r - 0.3f * s, 1.12f * pi, 1.6f * pi, 1.5f * s);

    // The gradient centre is offset up and left of the knob's centre, and its edge point lies down
    // and right, so the lighter spot sits off-centre. Two inner stops are added at 0.35 and 0.65.
    juce::ColourGradient disc (juce::Colour (0xFF585C6Au), cx - 0.28f * r, cy - 0.36f * r,
                               juce::Colour (0xFF040506u), cx + 0.5f * r, cy + 0.6f * r, true);
    disc.addColour (0.35, juce::Colour (0xFF1A1C22u));
    disc.addColour (0.65, juce::Colour (0xFF0A0B0Du));
    g.setGradientFill (disc);
    g.fillEllipse (area.reduced (1.2f * s));

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x24));
    strokeCentredArc (g, cx, cy, r - 2.5f * s, 1.1f * pi, 1.75f * pi, 2.2f * s);

    // Pointer.
    const auto radii = knobPointerRadii (r, s);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xF2));
    // The pointer line runs along the value angle v, at least 1.5 thick.
    g.drawLine (juce::Line<float> (onCircle (cx, cy, radii.getStart(), v), onCircle (cx, cy, radii.getEnd(), v)),
                juce::jmax (2.2f * s, 1.5f));

    // Cap, inner cap, glint.
    g.setColour (juce::Colour (0xFF101114u));
    // The cap's radius is a fixed 4.8 s, independent of r. Inside it sits a character-coloured cap
    // of 0.62 of that size, and a glint offset up-left by 0.3 ri with radius 0.38 ri.
    fillCircle (g, cx, cy, 4.8f * s);
    const auto ri = 0.62f * 4.8f * s;
    g.setColour (characterColour.withAlpha ((juce::uint8) 0xE6));
    fillCircle (g, cx, cy, ri);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x59));
    fillCircle (g, cx - 0.3f * ri, cy - 0.3f * ri, 0.38f * ri);
}

//==============================================================================
juce::Rectangle<int> VLMLookAndFeel::placeTooltip (int width, int height, juce::Point<int> mouse, juce::Rectangle<int> area)
{
    // The side is chosen against the area's centre. For a 1000×800 area with the mouse at (700,
    // 100) and a 200×40 tip: x = 700 - 212 = 488 and y = 106, then constrainedWithin shifts any
    // overhang back inside.
    const auto x = mouse.x > area.getX() + area.getWidth() / 2 ? mouse.x - (width + 12) : mouse.x + 24;
    const auto y = mouse.y > area.getY() + area.getHeight() / 2 ? mouse.y - (height + 6) : mouse.y + 6;
    return juce::Rectangle<int> (x, y, width, height).constrainedWithin (area);
}

juce::Rectangle<int> VLMLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                       juce::Rectangle<int> parentArea)
{
    const auto layout = layoutTooltip (tipText, juce::Colours::black);
    // Padded by 14 horizontally and 6 vertically, with fractions dropped by the int cast. The
    // black colour serves only for measuring.
    return placeTooltip ((int) (layout.getWidth() + 14.0f), (int) (layout.getHeight() + 6.0f), screenPos, parentArea);
}

void VLMLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& tipText, int width, int height)
{
    const juce::Rectangle<float> bounds (0.0f, 0.0f, (float) width, (float) height);

    // The constructor does not set the TooltipWindow colour IDs, so these come from LookAndFeel_V4
    // unless they are set elsewhere.
    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds, 5.0f);
    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 5.0f, 1.0f);

    // The centred layout is drawn across the whole bounds, so the padding from getTooltipBounds
    // splits evenly on both sides.
    layoutTooltip (tipText, findColour (juce::TooltipWindow::textColourId)).draw (g, bounds);
}
