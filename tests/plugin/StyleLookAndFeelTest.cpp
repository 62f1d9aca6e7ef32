// The look-and-feels drawn into images: colours at known points by component
// ID and state, the knob's pointer, fonts, tooltip placement, the preset
// strip's buttons and menus.
#include <gtest/gtest.h>

#include "style/Fonts.h"
#include "style/PresetLookAndFeels.h"
#include "style/VLMLookAndFeel.h"
#include "ButtonUnderTest.h"

#include <cmath>
#include <functional>

namespace
{
using P = VLMPalette;

// Selects what drawButton paints: the background flag passed to ButtonUnderTest::draw is `what !=
// text` and the text flag is `what != background`, so `background` and `text` each turn on one
// part and `both` turns on the two.
enum class Draw { background, text, both };

using State = velmora::test::ButtonState;

/** The button drawn into a transparent image; `zoom` enlarges the drawing so
    that thin strokes have fully covered pixels. */
juce::Image drawButton (juce::LookAndFeel& lnf, const juce::String& id, const juce::String& text, int w, int h,
                        State state, Draw what, float zoom = 1.0f,
                        const std::function<void (juce::TextButton&)>& prepare = {})
{
    // The button is built with its look-and-feel, component ID, text, size and state before
    // `prepare` runs, so colour overrides made in `prepare` (as the peakBtn case does) are in
    // place for the draw below.
    velmora::test::ButtonUnderTest b (lnf, id, text, w, h, state);
    if (prepare)
        prepare (b.button);

    // The size is rounded from the zoomed logical size, e.g. 60 x 24 at zoom 4 gives 240 x 96. The
    // cleared image starts fully transparent, so any pixel with alpha came from the drawing.
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) w * zoom), juce::roundToInt ((float) h * zoom), true);
    juce::Graphics g (image);
    // The scale lets the button lay itself out at its logical w x h while each logical pixel
    // covers zoom x zoom image pixels, so pixel coordinates in zoomed checks are logical ones
    // times the zoom.
    g.addTransform (juce::AffineTransform::scale (zoom));
    b.draw (g, what != Draw::text, what != Draw::background);
    return image;
}

// Returns the highest alpha found in `area`; 0 means nothing at all was drawn there, which is how
// the tests prove a part is left untouched.
int maxAlpha (const juce::Image& image, juce::Rectangle<int> area = {})
{
    // The default `{}` is empty, so leaving out `area` scans the whole image; a caller cannot ask
    // for an empty region.
    if (area.isEmpty())
        area = image.getBounds();
    int best = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            best = juce::jmax (best, (int) image.getPixelAt (x, y).getAlpha());
    return best;
}

/** The colour of the most covered pixel: for a shape drawn in one colour over
    nothing, that colour (with its alpha) wherever the shape covers a whole pixel. */
juce::Colour strongestPixel (const juce::Image& image, juce::Rectangle<int> area = {})
{
    if (area.isEmpty())
        area = image.getBounds();
    // Starting from transparent black with a strict `>` means an image with no ink returns
    // transparent black, and among equally covered pixels the first in row order (top row first,
    // left to right) wins.
    juce::Colour best = juce::Colours::transparentBlack;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (auto c = image.getPixelAt (x, y); c.getAlpha() > best.getAlpha())
                best = c;
    return best;
}

// Unlike strongestPixel this always scans the whole image and ranks by HSB brightness rather than
// alpha; it starts from transparent black, so a blank image returns that.
juce::Colour brightestPixel (const juce::Image& image)
{
    juce::Colour best = juce::Colours::transparentBlack;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (auto c = image.getPixelAt (x, y); c.getBrightness() > best.getBrightness())
                best = c;
    return best;
}

::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    // The distance is the largest single-channel difference over red, green, blue and alpha, e.g.
    // 0xFF121416 against 0xFF121316 differs only in green by 1, so it passes any tolerance of 1 or
    // more.
    const int d = std::max ({ std::abs (actual.getRed() - expected.getRed()), std::abs (actual.getGreen() - expected.getGreen()),
                              std::abs (actual.getBlue() - expected.getBlue()), std::abs (actual.getAlpha() - expected.getAlpha()) });
    if (d <= tolerance)
        return ::testing::AssertionSuccess();
    // The failure message shows both colours with their alpha so a failing check names what was
    // drawn.
    return ::testing::AssertionFailure() << "got " << actual.toDisplayString (true) << ", expected "
                                         << expected.toDisplayString (true);
}

// The colour expected at the centre of a lit glow face: the glow colour moved 22% of the way to
// white, given alpha 0xBF and laid over an opaque base colour, the same value the cases below
// expect at the body ring.
juce::Colour litCentre (juce::Colour glow)
{
    return juce::Colour (0xFF121316u).overlaidWith (glow.interpolatedWith (juce::Colours::white, 0.22f).withAlpha ((juce::uint8) 0xBF));
}
} // namespace

//==============================================================================
TEST (VLMLookAndFeel, ColourTableAndMembers)
{
    // A fresh look-and-feel: scale 1, character colour charClean, and the static accent equal to
    // the palette's.
    VLMLookAndFeel lnf;
    EXPECT_EQ (lnf.scale, 1.0f);
    EXPECT_EQ (lnf.characterColour, P::charClean);
    EXPECT_EQ (VLMLookAndFeel::accent, P::accent);

    // Each colour ID paired with the ARGB value findColour must return; the comparison is exact,
    // so any change to a colour needs a matching change here.
    const std::pair<int, juce::uint32> table[] = {
        { juce::ResizableWindow::backgroundColourId, 0xFF0A0A0A },
        { juce::Label::textColourId, 0xFFD8D8D5 },
        { juce::Label::backgroundColourId, 0x00000000 },
        { juce::TextButton::buttonColourId, 0xFF1A1B1C },
        { juce::TextButton::buttonOnColourId, 0x293D7CE0 },
        { juce::TextButton::textColourOffId, 0xFF565654 },
        { juce::TextButton::textColourOnId, 0xFFD8D8D5 },
        { juce::ComboBox::backgroundColourId, 0xFF1A1B1C },
        { juce::ComboBox::textColourId, 0xFFD8D8D5 },
        { juce::ComboBox::outlineColourId, 0xFF262626 },
        { juce::ComboBox::arrowColourId, 0xFF565654 },
        { juce::PopupMenu::backgroundColourId, 0xFF101010 },
        { juce::PopupMenu::textColourId, 0xFFD8D8D5 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0x2E3D7CE0 },
        { juce::PopupMenu::highlightedTextColourId, 0xFFD8D8D5 },
        // Left at the framework's dark scheme.
        { juce::TooltipWindow::backgroundColourId, 0xFF181F22 },
        { juce::TooltipWindow::textColourId, 0xFFFFFFFF },
        { juce::TooltipWindow::outlineColourId, 0x00000000 },
    };
    // The failure message adds the colour ID in hex to identify the failing row.
    for (auto& [id, argb] : table)
        EXPECT_EQ (lnf.findColour (id).getARGB(), argb) << std::hex << id;
}

TEST (VLMLookAndFeel, ButtonBackgroundsByIdAndState)
{
    VLMLookAndFeel lnf;
    const int w = 60, h = 24;
    const juce::Colour transparent = juce::Colours::transparentBlack;
    // Four states shared by the loop below; the ButtonBackgroundsByIdAndState trace names a
    // state's fields as toggled, highlighted and down.
    const auto allStates = { State {}, State { true }, State { false, true, true }, State { true, true, true } };

    // Click and tooltip zones, and the buttons whose drawing is all text, leave every pixel untouched.
    for (auto* id : { "invisibleGrMeterBar", "invisible", "aboutHitzone", "aboutHitzoneSite", "abToggle", "undoArrow", "redoArrow" })
        for (auto state : allStates)
            EXPECT_EQ (maxAlpha (drawButton (lnf, id, "", w, h, state, Draw::background)), 0) << id;

    struct Case
    {
        const char* id;
        const char* text;
        State state;
        juce::Colour centre;
    };
    // The colour an unlit glow button's centre should have.
    const auto unlit = P::raised;
    // Expected centre colours. msToggle is lit even at rest (accent) and switches to accentGn when
    // toggled; alwaysLit takes its glow from the text, with "soft" in lower case and toggled
    // giving mSeg rather than SOFT's accent; an empty ID falls back to a lit accent face;
    // headerBypass keeps raised in every state.
    const Case cases[] = {
        { "deltaToggle", "", {}, unlit },
        { "deltaToggle", "", { false, true }, P::raised.brighter (0.06f) },
        { "deltaToggle", "", { false, true, true }, litCentre (P::accentPk) },
        { "deltaToggle", "", { true }, litCentre (P::accentPk) },
        { "msToggle", "", {}, litCentre (P::accent) },
        { "msToggle", "", { true }, litCentre (P::accentGn) },
        { "msToggle", "", { true, true, true }, litCentre (P::accentGn) },
        { "alwaysLit", "CLEAN", {}, litCentre (P::mSeg) },
        { "alwaysLit", "SOFT", {}, litCentre (P::accent) },
        { "alwaysLit", "WARM", {}, litCentre (P::charWarm) },
        { "alwaysLit", "PUNCHY", {}, litCentre (P::charPunchy) },
        { "alwaysLit", "VINTAGE", {}, litCentre (P::charVintage) },
        { "alwaysLit", "soft", { true }, litCentre (P::mSeg) },
        { "autoReleaseBtn", "", {}, unlit },
        { "autoReleaseBtn", "", { false, false, true }, litCentre (P::accent) },
        { "autoReleaseBtn", "", { true }, litCentre (P::accent) },
        { "", "", { true, true }, litCentre (P::accent) },
        { "headerBypass", "", {}, P::raised },
        { "headerBypass", "", { true, true, true }, P::raised },
    };
    // Each case is drawn background-only and sampled at the centre, the left edge and the top-left
    // corner.
    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " '" + c.text + "' toggled " + juce::String ((int) c.state.toggled)
                      + " hover " + juce::String ((int) c.state.highlighted) + " down " + juce::String ((int) c.state.down));
        const auto image = drawButton (lnf, c.id, c.text, w, h, c.state, Draw::background);
        // A tolerance of 6 absorbs the gradient's quantised steps at the centre pixel.
        EXPECT_TRUE (near (image.getPixelAt (w / 2, h / 2), c.centre, 6)); // the gradient's centre, within its steps
        // The bypass plate has no dark body ring or rounded transparent corner to check; its edge
        // is the outline tested further down.
        if (juce::String (c.id) != "headerBypass")
        {
            // One pixel in from the left edge at mid-height lands on the dark body, which must
            // match the base colour used by litCentre to within 1.
            EXPECT_TRUE (near (image.getPixelAt (1, h / 2), juce::Colour (0xFF121316u), 1)); // the dark body ring
            EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);                                // its rounded corner
        }
    }

    // The bypass plate's outline: accent while on (also while pressed), border
    // brightened under the mouse, border at rest.
    const std::pair<State, juce::Colour> plate[] = {
        { {}, P::border }, { { false, true }, P::border.brighter (0.35f) }, { { false, false, true }, P::border },
        { { true }, P::accent }, { { true, true }, P::accent },
    };
    // Pixel (35, 0) is the middle of the top edge of a 70-pixel plate, where the outline runs, so
    // its colour is the outline colour for that state.
    for (auto& [state, outline] : plate)
        EXPECT_TRUE (near (drawButton (lnf, "headerBypass", "", 70, 24, state, Draw::background).getPixelAt (35, 0), outline));
}

TEST (VLMLookAndFeel, TruePeakLampAtTwoScales)
{
    VLMLookAndFeel lnf;
    for (float s : { 1.0f, 0.8f })
    {
        // The scale member is read when drawing, so changing it between draws is enough to test
        // both sizes with one look-and-feel.
        lnf.scale = s;
        // The checks below scale with r = 3.6 s: at s = 1, r = 3.6, so the halo sample is at c +
        // round(5.76) = c + 6 and the empty one at c + round(7.56) + 2 = c + 10; at s = 0.8, r =
        // 2.88, giving c + 5 and c + 8.
        const float r = 3.6f * s;
        const int size = 40, c = size / 2;

        const auto on = drawButton (lnf, "truePeakLamp", "TP", size, size, { true }, Draw::both);
        EXPECT_TRUE (near (on.getPixelAt (c, c), P::truePeakActive));
        EXPECT_TRUE (near (on.getPixelAt (c + juce::roundToInt (1.6f * r), c), P::truePeakActive.withAlpha ((juce::uint8) 0x2E)));
        EXPECT_EQ (on.getPixelAt (c + juce::roundToInt (2.1f * r) + 2, c).getAlpha(), 0);

        // Off: an outline only; brighter under the mouse; no text ever.
        const auto off = drawButton (lnf, "truePeakLamp", "TP", size, size, {}, Draw::both);
        const auto hover = drawButton (lnf, "truePeakLamp", "TP", size, size, { false, true }, Draw::both);
        // Off leaves the centre transparent while some outline pixel still exceeds alpha 100.
        EXPECT_EQ (off.getPixelAt (c, c).getAlpha(), 0);
        EXPECT_GT (maxAlpha (off), 100);
        // Hover is compared by the brightness of the most covered pixel of each image, i.e. the
        // outline's own colour.
        EXPECT_GT (strongestPixel (hover).getBrightness(), strongestPixel (off).getBrightness());
        // Drawing only the text of a lit lamp yields no ink, so the "TP" text is never rendered.
        EXPECT_EQ (maxAlpha (drawButton (lnf, "truePeakLamp", "TP", size, size, { true }, Draw::text)), 0);
    }
}

TEST (VLMLookAndFeel, TextColoursByIdAndState)
{
    VLMLookAndFeel lnf;
    const float zoom = 4.0f;
    // Zoom 4 makes glyph strokes cover whole pixels, so the most covered pixel carries the text
    // colour at full alpha rather than an antialiased blend.
    auto textColour = [&] (const char* id, const char* text, State state, std::function<void (juce::TextButton&)> prepare = {})
    {
        return strongestPixel (drawButton (lnf, id, text, 60, 24, state, Draw::text, zoom, prepare));
    };

    // AUTO keeps muted at rest and under the mouse, and turns white when toggled or in the
    // hover-plus-down state.
    EXPECT_TRUE (near (textColour ("autoReleaseBtn", "AUTO", {}), P::muted));
    EXPECT_TRUE (near (textColour ("autoReleaseBtn", "AUTO", { false, true }), P::muted));
    EXPECT_TRUE (near (textColour ("autoReleaseBtn", "AUTO", { false, true, true }), juce::Colours::white));
    EXPECT_TRUE (near (textColour ("autoReleaseBtn", "AUTO", { true }), juce::Colours::white));
    EXPECT_TRUE (near (textColour ("deltaToggle", "DELTA", {}), P::muted));
    EXPECT_TRUE (near (textColour ("msToggle", "M/S", {}), juce::Colours::white));
    EXPECT_TRUE (near (textColour ("alwaysLit", "CLEAN", {}), juce::Colours::white));
    // A text colour set on the button itself through textColourOffId is honoured; `prepare` sets
    // it before the draw.
    EXPECT_TRUE (near (textColour ("peakBtn", "PEAK", {}, [] (juce::TextButton& b)
                                   { b.setColour (juce::TextButton::textColourOffId, P::clipR); }),
                       P::clipR));

    // The bypass plate always reads "BYPASS", in accent while on.
    EXPECT_TRUE (near (textColour ("headerBypass", "x", { true }), P::accent));
    EXPECT_TRUE (near (textColour ("headerBypass", "x", {}), P::headerMuted));
    // Two plates with different button text are compared pixel for pixel: identical output shows
    // the drawn word does not depend on the button's text.
    const auto anyText = drawButton (lnf, "headerBypass", "anything", 70, 24, {}, Draw::text);
    const auto bypassText = drawButton (lnf, "headerBypass", "BYPASS", 70, 24, {}, Draw::text);
    // ASSERT stops at the first differing pixel instead of reporting thousands of failures.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 70; ++x)
            ASSERT_EQ (anyText.getPixelAt (x, y), bypassText.getPixelAt (x, y));
    // Guards the comparison above: two blank images would also be identical.
    EXPECT_GT (maxAlpha (bypassText), 100);

    // A/B: the active letter in text, the other in headerLabel at 0xA6 (brightened under the mouse).
    const auto left = juce::Rectangle<int> (0, 0, 120, 96), right = juce::Rectangle<int> (120, 0, 120, 96);
    struct AB { const char* text; bool hover; juce::Colour a, b; };
    // Button text "A" makes the left letter active; "B" and "A/B" both make the right letter
    // active.
    const AB ab[] = {
        { "A", false, P::text, P::headerLabel.withAlpha ((juce::uint8) 0xA6) },
        { "B", false, P::headerLabel.withAlpha ((juce::uint8) 0xA6), P::text },
        { "A/B", false, P::headerLabel.withAlpha ((juce::uint8) 0xA6), P::text },
        { "A", true, P::text, P::headerLabel.brighter (0.25f) },
    };
    for (auto& c : ab)
    {
        // Drawn text-only, untoggled, with hover taken from the case.
        const auto image = drawButton (lnf, "abToggle", c.text, 60, 24, { false, c.hover }, Draw::text, zoom);
        EXPECT_TRUE (near (strongestPixel (image, left.withTrimmedRight (4)), c.a)) << c.text;
        EXPECT_TRUE (near (strongestPixel (image, right.withTrimmedLeft (4)), c.b)) << c.text;
    }
}

TEST (VLMLookAndFeel, UndoAndRedoArrows)
{
    VLMLookAndFeel lnf;
    const float zoom = 4.0f;
    struct Case { State state; juce::Colour colour; };
    // Both arrows share these colours: headerLabel at rest, text under the mouse or when pressed,
    // and headerMuted at alpha 0x73 for the last two states.
    const Case cases[] = {
        { {}, P::headerLabel },
        { { false, true }, P::text },
        { { false, false, true }, P::text },
        { { false, true, true, false }, P::headerMuted.withAlpha ((juce::uint8) 0x73) },
        { { false, true, true, true, false }, P::headerMuted.withAlpha ((juce::uint8) 0x73) },
    };
    // Sampled at the bottom of the arc, away from where the head overlaps it.
    const juce::Rectangle<int> arcBottom (30, 58, 20, 12);
    // Every state is checked against both arrow IDs with the same expected colour.
    for (auto& c : cases)
        for (auto* id : { "undoArrow", "redoArrow" })
            EXPECT_TRUE (near (strongestPixel (drawButton (lnf, id, "Undo", 20, 20, c.state, Draw::text, zoom), arcBottom), c.colour)) << id;

    // Redo is undo mirrored about the button's centre; undo's head is on the right.
    const auto undo = drawButton (lnf, "undoArrow", "", 20, 20, {}, Draw::text, zoom);
    // Both arrows are drawn at zoom 4 into 80 x 80 images for the mirror comparison.
    const auto redo = drawButton (lnf, "redoArrow", "", 20, 20, {}, Draw::text, zoom);
    // Counts pixels whose alpha differs by more than 8 from the pixel at the mirrored column 79 -
    // x in the other image; fewer than 10 such pixels allows for antialiasing while still failing
    // if one arrow is not the other's reflection.
    int differences = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x)
            differences += std::abs (undo.getPixelAt (x, y).getAlpha() - redo.getPixelAt (79 - x, y).getAlpha()) > 8 ? 1 : 0;
    EXPECT_LT (differences, 10);
    // Near-opaque ink in the right half of undo (x 48..80) and the left half of redo (x 0..32),
    // within rows 16..48, places each arrow's head on its side.
    EXPECT_GT (maxAlpha (undo, { 48, 16, 32, 32 }), 250);
    EXPECT_GT (maxAlpha (redo, { 0, 16, 32, 32 }), 250);
}

TEST (VLMLookAndFeel, TinyButtonsDrawNothingNegative)
{
    // A glow button's face sits 2.5 pixels in from each side. In a button too
    // small for it the face has size 0, so a lit button shows only its dark
    // body and faint rim; a face of negative size would come out turned inside
    // out, as a sliver of glow that should not be there.
    VLMLookAndFeel lnf;
    struct Glow
    {
        const char* id;
        const char* text;
    };
    // The four glow buttons checked at sizes too small and just large enough for a face.
    const Glow glows[] = { { "deltaToggle", "DELTA" }, { "msToggle", "M/S" }, { "alwaysLit", "SOFT" }, { "gainMatchBtn", "GAIN" } };
    // Chroma is the spread between the largest and smallest colour channel, so any grey or neutral
    // dark scores near 0 while a coloured glow scores high.
    const auto chroma = [] (juce::Colour c)
    { return std::max ({ c.getRed(), c.getGreen(), c.getBlue() }) - std::min ({ c.getRed(), c.getGreen(), c.getBlue() }); };

    // Drawn as the framework paints a button: at its place in the window, clipped to its bounds.
    const auto drawn = [&] (const Glow& glow, int w, int h)
    {
        // The button is drawn toggled, highlighted and down so that any glow it can show is lit.
        velmora::test::ButtonUnderTest b (lnf, glow.id, glow.text, w, h, { true, true, true });
        // A 16-pixel margin surrounds the button, which is drawn clipped to its bounds at offset
        // (8, 8) as a window would paint it.
        juce::Image image (juce::Image::ARGB, w + 16, h + 16, true);
        juce::Graphics g (image);
        // The opaque surface fill means chroma is measured on composited colours, not on partly
        // transparent ink.
        g.fillAll (P::surface);
        g.reduceClipRegion (8, 8, w, h);
        g.setOrigin (8, 8);
        b.draw (g);
        return image;
    };
    const auto mostColourful = [&] (const juce::Image& image)
    {
        int most = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                most = std::max (most, chroma (image.getPixelAt (x, y)));
        return most;
    };

    for (const auto& glow : glows)
    {
        SCOPED_TRACE (glow.id);
        // With the face inset by 2.5 on each side, any side of 5 or less leaves it no room: 5 x 40
        // gives a face 5 - 2 x 2.5 = 0 wide, so the most colourful pixel must stay at chroma 8 or
        // below.
        for (auto [w, h] : { std::pair { 1, 1 }, { 2, 2 }, { 3, 3 }, { 4, 4 }, { 5, 5 }, { 2, 40 }, { 4, 40 }, { 5, 40 },
                             { 40, 1 }, { 40, 3 }, { 40, 5 } })
            EXPECT_LE (mostColourful (drawn (glow, w, h)), 8) << w << " x " << h << ": a glow where the face has no room";

        // Where the face has room, the same measure sees the glow.
        for (auto [w, h] : { std::pair { 8, 8 }, { 8, 40 }, { 40, 8 } })
            EXPECT_GT (mostColourful (drawn (glow, w, h)), 20) << w << " x " << h;
    }

    // The drawings of their own, down to no room at all, draw without fault.
    for (auto* id : { "headerBypass", "truePeakLamp", "abToggle", "undoArrow", "redoArrow" })
        for (auto [w, h] : { std::pair { 0, 0 }, { 3, 3 }, { 5, 40 }, { 40, 2 } })
            drawn ({ id, "X" }, w, h);
}

//==============================================================================
TEST (VLMLookAndFeel, KnobPointerEndsAndArc)
{
    // The expected ends are 0.22 x 44 = 9.68 for the inner one and 44 - 5.5 x 1 = 38.5 for the
    // outer one.
    EXPECT_EQ (VLMLookAndFeel::knobPointerRadii (44.0f, 1.0f), juce::Range<float> (9.68f, 38.5f));
    // Below r = 5.5 s / 0.78 the literal outer end would fall inside the inner one.
    for (auto [r, s] : { std::pair { 6.0f, 1.0f }, { 0.0f, 1.0f }, { 5.0f, 0.8f }, { 7.0f, 1.0f } })
    {
        // Each pair is at or below the threshold r = 5.5 s / 0.78: for (6, 1) the outer end would
        // be 0.5 against an inner 1.32, and for (5, 0.8) 0.6 against 1.1; the inner end stays 0.22
        // r and the outer one is never less than it.
        const auto radii = VLMLookAndFeel::knobPointerRadii (r, s);
        EXPECT_FLOAT_EQ (radii.getStart(), 0.22f * r);
        EXPECT_GE (radii.getEnd(), radii.getStart());
    }

    VLMLookAndFeel lnf;
    // A pink character colour makes the filled value arc easy to tell from the track by its red
    // channel.
    lnf.characterColour = P::accentPk;
    juce::Slider slider;
    const auto pi = juce::MathConstants<float>::pi;
    // The rotary range sweeps 1.5 pi radians from start to end.
    const float start = 0.75f * pi, end = 2.25f * pi;
    const int size = 100;               // area (6, 6, 88, 88): r = 44, centre (50, 50)
    const float cx = 50.0f, cy = 50.0f, r = 44.0f;

    auto draw = [&] (float position)
    {
        juce::Image image (juce::Image::ARGB, size, size, true);
        juce::Graphics g (image);
        lnf.drawRotarySlider (g, 0, 0, size, size, position, start, end, slider);
        return image;
    };
    // Samples the pixel at a radius and angle from the knob centre.
    auto at = [&] (const juce::Image& image, float radius, float angle)
    {
        // Subtracting half a pixel before rounding maps a point to the pixel whose area contains
        // it, not to the pixel after it.
        return image.getPixelAt (juce::roundToInt (cx + radius * std::cos (angle) - 0.5f),
                                 juce::roundToInt (cy + radius * std::sin (angle) - 0.5f));
    };

    for (float position : { 0.0f, 0.5f, 1.0f })
    {
        SCOPED_TRACE (position);
        const auto image = draw (position);
        // The pointer's angle for this position, e.g. 0.5 gives start + 0.75 pi = 1.5 pi.
        const auto v = start + position * (end - start);
        EXPECT_GT (at (image, 37.0f, v).getBrightness(), 0.85f);    // just inside the pointer's end (38.5)
        EXPECT_LT (at (image, 41.0f, v).getBrightness(), 0.5f);     // beyond it, on the disc
        EXPECT_GT (at (image, 14.0f, v).getBrightness(), 0.85f);    // beyond the inner end (9.68) and the cap (4.8)

        // The value arc: character colour up to the value, track colour beyond.
        const auto midArc = at (image, r + 1.3f, start + 0.5f * (end - start) + (position < 0.5f ? 0.2f : -0.2f));
        if (position >= 0.5f)
            EXPECT_GT (midArc.getRed(), midArc.getGreen() + 40);
        else
            EXPECT_LT (midArc.getAlpha(), 0x90);
    }
}

TEST (VLMLookAndFeel, FontsByControl)
{
    VLMLookAndFeel lnf;
    juce::TextButton button;
    juce::Label label;
    label.setFont (juce::Font (30.0f, juce::Font::bold));

    for (float s : { 0.8f, 1.0f, 1.25f, 1600.0f / 1120.0f })
    {
        lnf.scale = s;
        // The text-button font depends only on scale, not on the button's height: 22 and 80 give
        // the same 8.5 s.
        EXPECT_EQ (lnf.getTextButtonFont (button, 22).getHeight(), 8.5f * s);
        EXPECT_EQ (lnf.getTextButtonFont (button, 80).getHeight(), 8.5f * s);
        // The label's own 30-point bold font is ignored: the result is 10 s in Regular.
        EXPECT_EQ (lnf.getLabelFont (label).getHeight(), 10.0f * s);
        EXPECT_EQ (lnf.getLabelFont (label).getTypefaceStyle(), "Regular");
        // The popup-menu font stays at 17 whatever the scale.
        EXPECT_EQ (lnf.getPopupMenuFont().getHeight(), 17.0f);
    }

    // The combo-box font matches 0.85 x height capped at 15: 12 gives 10.2, 17 gives 14.45, and 18
    // would give 15.3, so it is held at 15.
    const std::pair<int, float> combo[] = { { 12, 10.2f }, { 17, 14.45f }, { 18, 15.0f }, { 20, 15.0f }, { 29, 15.0f } };
    for (auto [height, font] : combo)
    {
        juce::ComboBox box;
        box.setSize (80, height);
        const auto f = lnf.getComboBoxFont (box);
        EXPECT_FLOAT_EQ (f.getHeight(), font) << height;
        EXPECT_EQ (f.getTypefaceName(), "Manrope");
    }
}

//==============================================================================
TEST (VLMLookAndFeel, TooltipPlacementByQuadrantAndEdges)
{
    struct Case { juce::Point<int> mouse; juce::Rectangle<int> area; int w, h; juce::Rectangle<int> expected; };
    const juce::Rectangle<int> screen (0, 0, 1000, 800);
    // Offsets are +24 x and +6 y when the tip goes right and below, and -(w + 12), -(h + 6) when
    // left and above: mouse (900, 700) gives 900 - 112 = 788 and 700 - 36 = 664. Quadrants are
    // taken about the area's centre, so on the second screen (centre 1500, 600) the mouse at x =
    // 1500 goes right and at y = 900 goes above. Overflow is pulled back to the edge: 499 + 24 +
    // 600 would pass 1000, giving x = 400.
    const Case cases[] = {
        { { 100, 100 }, screen, 100, 30, { 124, 106, 100, 30 } },        // upper left: right of and below
        { { 900, 700 }, screen, 100, 30, { 788, 664, 100, 30 } },        // lower right: left of and above
        { { 900, 100 }, screen, 100, 30, { 788, 106, 100, 30 } },        // upper right
        { { 100, 700 }, screen, 100, 30, { 124, 664, 100, 30 } },        // lower left
        { { 500, 400 }, screen, 100, 30, { 524, 406, 100, 30 } },        // the centre itself counts as upper left
        { { 980, 3 }, screen, 100, 30, { 868, 9, 100, 30 } },
        { { 499, 10 }, screen, 600, 30, { 400, 16, 600, 30 } },          // pushed back from the right edge
        { { 10, 795 }, { 0, 0, 200, 800 }, 100, 30, { 34, 759, 100, 30 } },
        { { 20, 19 }, { 0, 0, 200, 40 }, 100, 30, { 44, 10, 100, 30 } }, // pushed up from the bottom edge
        { { 20, 20 }, { 10, 10, 150, 20 }, 400, 50, { 10, 10, 150, 20 } }, // never larger than the area
        { { 1500, 900 }, { 1000, 0, 1000, 1200 }, 100, 30, { 1524, 864, 100, 30 } }, // a second screen
    };
    // placeTooltip is static, so placement is tested without a look-and-feel instance.
    for (auto& c : cases)
        EXPECT_EQ (VLMLookAndFeel::placeTooltip (c.w, c.h, c.mouse, c.area), c.expected)
            << c.mouse.toString() << " in " << c.area.toString();

    // The tip's size follows its one font (medium 13) plus the margins, and long tips wrap.
    VLMLookAndFeel lnf;
    juce::AttributedString s;
    // Builds the same layout the expected bounds assume: "Undo" in medium 13, balanced to a
    // 400-pixel width.
    s.append ("Undo", Fonts::get().medium (13.0f));
    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths (s, 400.0f);
    const auto undo = lnf.getTooltipBounds ("Undo", { 100, 100 }, screen);
    // The expected size is the laid-out text plus 14 horizontally and 6 vertically, truncated to
    // int.
    EXPECT_EQ (undo, juce::Rectangle<int> (124, 106, (int) (layout.getWidth() + 14.0f), (int) (layout.getHeight() + 6.0f)));

    // 40 repetitions of the word cannot fit on one line, so the tip must wrap: its width stays
    // within 400 plus the 14-pixel margin, and it is taller than three one-line tips.
    const auto longTip = lnf.getTooltipBounds (juce::String::repeatedString ("limiting ", 40), { 100, 100 }, screen);
    EXPECT_LE (longTip.getWidth(), 414);
    EXPECT_GT (longTip.getHeight(), 3 * undo.getHeight());

    // Drawn as a rounded box in the framework's tooltip colours with the text inside.
    juce::Image image (juce::Image::ARGB, undo.getWidth(), undo.getHeight(), true);
    {
        juce::Graphics g (image);
        lnf.drawTooltip (g, "Undo", undo.getWidth(), undo.getHeight());
    }
    // The top-left corner stays transparent because the box is rounded.
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    // Three pixels in at mid-height is inside the box and must have the tooltip background colour
    // from the colour table.
    EXPECT_TRUE (near (image.getPixelAt (3, undo.getHeight() / 2), juce::Colour (0xFF181F22u)));
    // Some pixel brighter than 0.9 shows the text was drawn in the white text colour.
    EXPECT_GT (brightestPixel (image).getBrightness(), 0.9f);
}

//==============================================================================
TEST (PresetLookAndFeel, AccessorsAndColours)
{
    // Each accessor returns the same object on every call; the popup look-and-feel is a separate
    // object, and the cast compiles, so its type converts to PresetLookAndFeel*.
    auto& lnf = getPresetLookAndFeel();
    auto& popup = getPresetPopupLookAndFeel();
    EXPECT_EQ (&lnf, &getPresetLookAndFeel());
    EXPECT_EQ (&popup, &getPresetPopupLookAndFeel());
    EXPECT_NE (static_cast<PresetLookAndFeel*> (&popup), &lnf);

    const std::pair<int, juce::uint32> table[] = {
        { juce::PopupMenu::backgroundColourId, 0xFF1A1B1C },
        { juce::PopupMenu::textColourId, 0xFFD8D8D5 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0x2E3D7CE0 },
        { juce::PopupMenu::highlightedTextColourId, 0xFFD8D8D5 },
        { juce::PopupMenu::headerTextColourId, 0xFF565654 },
        { juce::TextButton::buttonColourId, 0x00000000 },
        { juce::TextButton::buttonOnColourId, 0x00000000 },
        { juce::TextButton::textColourOffId, 0xFF565654 },
        { juce::TextButton::textColourOnId, 0xFFD8D8D5 },
        { juce::ComboBox::outlineColourId, 0xFF262626 },
        { juce::AlertWindow::backgroundColourId, 0xFF1A1B1C },
        { juce::AlertWindow::textColourId, 0xFFD8D8D5 },
        { juce::AlertWindow::outlineColourId, 0xFF262626 },
    };
    // Both look-and-feels are held to the same colour table.
    for (auto* l : { static_cast<juce::LookAndFeel*> (&lnf), static_cast<juce::LookAndFeel*> (&popup) })
        for (auto& [id, argb] : table)
            EXPECT_EQ (l->findColour (id).getARGB(), argb) << std::hex << id;

    juce::Component parent;
    parent.setSize (300, 200);
    juce::Label content;
    content.setSize (50, 20);
    // A real call-out box is built only to pass to getCallOutBoxCornerSize, which must return 6.
    juce::CallOutBox box (content, { 10, 10, 10, 10 }, &parent);
    EXPECT_EQ (lnf.getCallOutBoxCornerSize (box), 6.0f);
}

TEST (PresetLookAndFeel, Fonts)
{
    auto& lnf = getPresetLookAndFeel();
    juce::TextButton button;
    // Heights match 0.6 x button height rounded down and capped at 16: 24 gives 14.4, hence 14; 26
    // gives 15.6, hence 15; 40 gives 24, held at 16. Every size uses the Medium style.
    const std::pair<int, float> table[] = { { 10, 6.0f }, { 20, 12.0f }, { 24, 14.0f }, { 25, 15.0f }, { 26, 15.0f },
                                            { 27, 16.0f }, { 40, 16.0f } };
    for (auto [h, height] : table)
    {
        const auto f = lnf.getTextButtonFont (button, h);
        EXPECT_EQ (f.getHeight(), height) << h;
        EXPECT_EQ (f.getTypefaceStyle(), "Medium");
    }

    // Each font with its expected height and style; all use the Manrope face, including the popup
    // look-and-feel's menu font.
    const std::tuple<juce::Font, float, const char*> fonts[] = {
        { lnf.getAlertWindowMessageFont(), 15.0f, "Regular" }, { lnf.getAlertWindowFont(), 12.0f, "Regular" },
        { lnf.getPopupMenuFont(), 17.0f, "Regular" },          { lnf.getAlertWindowTitleFont(), 18.0f, "Medium" },
        { getPresetPopupLookAndFeel().getPopupMenuFont(), 17.0f, "Regular" },
    };
    for (auto& [font, height, style] : fonts)
    {
        EXPECT_EQ (font.getHeight(), height);
        EXPECT_EQ (font.getTypefaceName(), "Manrope");
        EXPECT_EQ (font.getTypefaceStyle(), style);
    }
}

TEST (PresetLookAndFeel, StripButtonsAndOtherButtons)
{
    auto& lnf = getPresetLookAndFeel();
    const float zoom = 4.0f;

    // The strip's buttons have no background; chevrons and the name follow the mouse.
    for (auto* id : { "presetPrev", "presetNext", "presetName" })
        for (auto state : { State {}, State { true, true, true } })
            EXPECT_EQ (maxAlpha (drawButton (lnf, id, "Init", 40, 20, state, Draw::background)), 0) << id;

    struct Case { const char* id; State state; juce::Colour colour; };
    // Chevrons rest in headerLabel at alpha 0xB2 and the name in plain headerLabel; both brighten
    // to text under the mouse or when pressed, while two further states dim the chevrons to
    // headerMuted at 0x59. A toggled name stays headerLabel.
    const Case cases[] = {
        { "presetPrev", {}, P::headerLabel.withAlpha ((juce::uint8) 0xB2) },
        { "presetPrev", { false, true }, P::text },
        { "presetNext", { false, false, true }, P::text },
        { "presetNext", { false, true, true, false }, P::headerMuted.withAlpha ((juce::uint8) 0x59) },
        { "presetPrev", { false, true, false, true, false }, P::headerMuted.withAlpha ((juce::uint8) 0x59) },
        { "presetName", {}, P::headerLabel },
        { "presetName", { false, true }, P::text },
        { "presetName", { true }, P::headerLabel },
    };
    for (auto& c : cases)
        EXPECT_TRUE (near (strongestPixel (drawButton (lnf, c.id, "Warm Weight", 20, 20, c.state, Draw::text, zoom)), c.colour))
            << c.id;

    // Chevrons point left for previous and right for next: the tip is the leftmost or rightmost ink.
    auto inkColumns = [] (const juce::Image& image)
    {
        // The first and last columns holding a pixel above alpha 128; with no such pixel the
        // result is (width, -1).
        int first = image.getWidth(), last = -1;
        for (int x = 0; x < image.getWidth(); ++x)
            for (int y = 0; y < image.getHeight(); ++y)
                if (image.getPixelAt (x, y).getAlpha() > 128)
                {
                    first = juce::jmin (first, x);
                    last = juce::jmax (last, x);
                }
        return std::pair { first, last };
    };
    const auto prev = drawButton (lnf, "presetPrev", "", 20, 20, {}, Draw::text, zoom);
    const auto [prevFirst, prevLast] = inkColumns (prev);
    // At zoom 4, the previous chevron's ink spans logical columns 8 to 12 of the 20-pixel button.
    EXPECT_GE (prevFirst, 4 * 8);
    EXPECT_LE (prevLast, 4 * 12);
    // Row 40 is mid-height of the 80-pixel image, so the leftmost inked column being opaque there
    // shows the tip points left.
    EXPECT_GT (prev.getPixelAt (prevFirst, 40).getAlpha(), 128);       // the tip, at mid-height
    const auto next = drawButton (lnf, "presetNext", "", 20, 20, {}, Draw::text, zoom);
    // For next, the rightmost inked column is opaque at mid-height, so the tip points right.
    EXPECT_GT (next.getPixelAt (inkColumns (next).second, 40).getAlpha(), 128);

    // Any other button: transparent body with a border outline, text in muted (text when on).
    const auto plain = drawButton (lnf, "dialogOk", "OK", 72, 24, {}, Draw::both);
    // An ID the strip does not know gets a transparent body, seen at (6, 12), with the border
    // colour at the middle of the top edge.
    EXPECT_EQ (plain.getPixelAt (6, 12).getAlpha(), 0);
    EXPECT_TRUE (near (plain.getPixelAt (36, 0), P::border));
    EXPECT_TRUE (near (strongestPixel (drawButton (lnf, "dialogOk", "OK", 72, 24, {}, Draw::text, zoom)), P::muted));
    EXPECT_TRUE (near (strongestPixel (drawButton (lnf, "dialogOk", "OK", 72, 24, { true }, Draw::text, zoom)), P::text));
    // Hover and press together keep the text muted; only the toggled state switches it to text.
    EXPECT_TRUE (near (strongestPixel (drawButton (lnf, "dialogOk", "OK", 72, 24, { false, true, true }, Draw::text, zoom)), P::muted));
}

TEST (PresetPopupLookAndFeel, MenuItems)
{
    auto& lnf = getPresetPopupLookAndFeel();
    const float zoom = 4.0f;
    // The expected highlight fill: accent at alpha 0x2E.
    const juce::Colour highlight = P::accent.withAlpha ((juce::uint8) 0x2E);

    // Renders one menu item at zoom `z` with the given flags; no shortcut text, icon or colour is
    // passed.
    auto item = [&] (int w, int h, bool separator, bool active, bool highlighted, bool ticked, bool subMenu,
                     const juce::String& text, float z = 1.0f)
    {
        juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) w * z), juce::roundToInt ((float) h * z), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (z));
        lnf.drawPopupMenuItem (g, { 0, 0, w, h }, separator, active, highlighted, ticked, subMenu, text, {}, nullptr, nullptr);
        return image;
    };

    // Highlight only on active items; the text never changes colour with it.
    EXPECT_TRUE (near (item (200, 22, false, true, true, false, false, "").getPixelAt (1, 1), highlight));
    EXPECT_EQ (item (200, 22, false, false, true, false, false, "").getPixelAt (1, 1).getAlpha(), 0);
    // Text is drawn over the highlight, so the most covered glyph pixel (searched from logical x
    // 25) is text blended over highlight; alpha is forced to 0xFF on both sides and the tolerance
    // is 30.
    EXPECT_TRUE (near (strongestPixel (item (200, 22, false, true, true, false, false, "Init", zoom), { 100, 0, 400, 88 }).withAlpha ((juce::uint8) 0xFF),
                       P::text.overlaidWith (highlight).withAlpha ((juce::uint8) 0xFF), 30));
    // Inactive text is muted at half alpha.
    EXPECT_TRUE (near (strongestPixel (item (200, 22, false, false, false, false, false, "Init", zoom)),
                       P::muted.withAlpha ((juce::uint8) 0x80)));

    // Ticks in the 18-pixel column after a 12-pixel margin: accent, or accent at 0x66 when inactive.
    const auto ticked = item (200, 22, false, true, false, true, false, "", zoom);
    EXPECT_TRUE (near (strongestPixel (ticked), P::accent));
    EXPECT_EQ (maxAlpha (ticked, { 0, 0, 4 * 12, 88 }), 0);
    EXPECT_EQ (maxAlpha (ticked, { 4 * 30, 0, 4 * 170, 88 }), 0);
    EXPECT_TRUE (near (strongestPixel (item (200, 22, false, false, false, true, false, "", zoom)),
                       P::accent.withAlpha ((juce::uint8) 0x66)));

    // An item narrower than 24 pixels: empty tick column, the tick centred at x + 12.
    const auto narrow = item (20, 22, false, true, false, true, false, "Init", zoom);
    EXPECT_GT (maxAlpha (narrow, { 4 * 8, 0, 4 * 9, 88 }), 200);
    EXPECT_EQ (maxAlpha (narrow, { 0, 0, 4 * 7, 88 }), 0);

    // Sub-menu arrow in muted at the right of the text area.
    const auto sub = item (200, 22, false, true, false, false, true, "", zoom);
    // The arrow lies within logical x 172..188, ending where the text area ends.
    EXPECT_TRUE (near (strongestPixel (sub, { 4 * 172, 0, 4 * 16, 88 }), P::muted));

    // A separator across the item 10 pixels in from each side, at mid-height.
    const auto separator = item (200, 20, true, true, true, true, true, "Hidden");
    // The wide tolerance accepts any alpha up to 0x80 around the half-alpha border colour at the
    // line's middle.
    EXPECT_TRUE (near (separator.getPixelAt (100, 10), P::border.withAlpha ((juce::uint8) 0x80), 0x80));
    // Ink at x 11 and 188 with none at 8 and 191 puts the line's ends about 10 pixels in from each
    // side.
    EXPECT_GT (separator.getPixelAt (11, 10).getAlpha(), 60);
    EXPECT_GT (separator.getPixelAt (188, 10).getAlpha(), 60);
    EXPECT_EQ (separator.getPixelAt (8, 10).getAlpha(), 0);
    EXPECT_EQ (separator.getPixelAt (191, 10).getAlpha(), 0);
    // Nothing in the top 8 rows shows that neither the highlight nor the text "Hidden" is drawn
    // for a separator.
    EXPECT_EQ (maxAlpha (separator, { 0, 0, 200, 8 }), 0);

    // Menu background with its border, and section headers in muted at the bottom left.
    juce::Image background (juce::Image::ARGB, 100, 60, true);
    {
        juce::Graphics g (background);
        lnf.drawPopupMenuBackground (g, 100, 60);
    }
    // The fill and the left-edge border are compared exactly, not within a tolerance.
    EXPECT_EQ (background.getPixelAt (50, 30), P::raised);
    EXPECT_EQ (background.getPixelAt (0, 30), P::border);

    juce::Image header (juce::Image::ARGB, 800, 88, true);
    {
        juce::Graphics g (header);
        g.addTransform (juce::AffineTransform::scale (zoom));
        lnf.drawPopupMenuSectionHeader (g, { 0, 0, 200, 22 }, "FACTORY PRESETS");
    }
    // The header is drawn at zoom 4 into a 200 x 22 logical area; its strongest pixel is muted.
    EXPECT_TRUE (near (strongestPixel (header), P::muted));
    // No ink in logical x 0..11 or in the top 30 zoomed rows (7.5 logical) places the header text
    // at the bottom left.
    EXPECT_EQ (maxAlpha (header, { 0, 0, 4 * 11, 88 }), 0);
    EXPECT_EQ (maxAlpha (header, { 0, 0, 800, 30 }), 0);
}

TEST (PresetLookAndFeel, NamesInAScriptTheFaceLacksDrawInAFaceThatHasIt)
{
    // Hebrew, which the product's face lacks and the system's sans face has:
    // drawn with the product's face it would be a row of boxes.
    const auto name = juce::String (juce::CharPointer_UTF8 ("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"));
    // coveringFont returns the font used when the given font cannot show the name; the checks
    // compare pixels against text drawn in it.
    const auto& fonts = Fonts::get();
    const auto textIn = [&] (const juce::Font& font, juce::Colour colour, juce::Rectangle<float> area, juce::Justification j)
    {
        juce::Image image (juce::Image::ARGB, (int) area.getRight(), (int) area.getBottom(), true);
        juce::Graphics g (image);
        g.setFont (font);
        g.setColour (colour);
        g.drawText (name, area, j, true);
        return image;
    };
    // Compares pixels over the first image's size only; both images here are created at the same
    // size.
    const auto same = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };

    // The font expected for the preset name on the strip: medium 10.5 with extra kerning of 0.1.
    const auto stripFont = fonts.medium (10.5f).withExtraKerningFactor (0.1f);
    const auto strip = drawButton (getPresetLookAndFeel(), "presetName", name, 140, 20, {}, Draw::text);
    const juce::Rectangle<float> stripArea (0.0f, 0.0f, 140.0f, 20.0f);
    // The strip's name must be pixel-identical to the name drawn in the covering font, centred in
    // headerLabel, and must differ from the same text in the strip font, which shows the
    // substitution changes the output.
    EXPECT_TRUE (same (strip, textIn (fonts.coveringFont (stripFont, name), P::headerLabel, stripArea, juce::Justification::centred)));
    EXPECT_FALSE (same (strip, textIn (stripFont, P::headerLabel, stripArea, juce::Justification::centred)));

    juce::Image item (juce::Image::ARGB, 200, 22, true);
    {
        juce::Graphics g (item);
        getPresetPopupLookAndFeel().drawPopupMenuItem (g, { 0, 0, 200, 22 }, false, true, false, false, false, name, {},
                                                       nullptr, nullptr);
    }
    const auto menuFont = getPresetPopupLookAndFeel().getPopupMenuFont();
    // A tick-less, active, unhighlighted item, so only its text is drawn.
    const juce::Rectangle<float> textArea (30.0f, 0.0f, 158.0f, 22.0f); // after the margin and the tick column
    const auto expected = [&] (const juce::Font& font)
    {
        juce::Image image (juce::Image::ARGB, 200, 22, true);
        juce::Graphics g (image);
        g.setFont (font);
        g.setColour (P::text);
        // Fitted, centred-left, on one line: the expected drawing of the item's text.
        g.drawFittedText (name, textArea.toNearestInt(), juce::Justification::centredLeft, 1);
        return image;
    };
    // As with the strip, the menu item must use the covering font and not its own menu font.
    EXPECT_TRUE (same (item, expected (fonts.coveringFont (menuFont, name))));
    EXPECT_FALSE (same (item, expected (menuFont)));
}

TEST (PresetLookAndFeel, CallOutBackground)
{
    auto& lnf = getPresetLookAndFeel();

    // The outline passed in is a rounded rectangle inset 10 pixels inside the 100 x 60 image.
    juce::Path outline;
    outline.addRoundedRectangle (10.0f, 10.0f, 80.0f, 40.0f, 6.0f);
    juce::Image image (juce::Image::ARGB, 100, 60, true);
    {
        juce::Component parent;
        parent.setSize (300, 200);
        juce::Label content;
        content.setSize (50, 20);
        juce::CallOutBox box (content, { 10, 10, 10, 10 }, &parent);
        juce::Image cache;
        juce::Graphics g (image);
        // An empty cache image is passed in; the box is destroyed at the end of this block, after
        // the drawing is done.
        lnf.drawCallOutBoxBackground (box, g, outline, cache);
    }
    // Inside the outline the fill is exactly raised.
    EXPECT_EQ (image.getPixelAt (50, 30), P::raised);
    // The top edge at y = 10 is the stroked border, checked with a tolerance of 40 for
    // antialiasing.
    EXPECT_TRUE (near (image.getPixelAt (50, 10), P::border, 40));
    EXPECT_EQ (image.getPixelAt (5, 5).getAlpha(), 0); // no shadow
}
