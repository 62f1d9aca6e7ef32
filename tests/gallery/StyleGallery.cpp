// Writes PNGs of everything the look-and-feels draw, in every state, at the
// smallest, design and largest window sizes, into the folder given on the
// command line, for a person to judge the style. Needs a window system for
// the real popup menus and alert windows (run it under xvfb-run).
#include <juce_gui_basics/juce_gui_basics.h>

#include "style/Fonts.h"
#include "style/PresetLookAndFeels.h"
#include "style/VLMLookAndFeel.h"
#include "ButtonUnderTest.h"

#include <functional>
#include <iostream>
#include <vector>

namespace
{
using P = VLMPalette;
using Paint = std::function<void (juce::Graphics&)>;

// Set once by main before any picture is drawn; every save writes a PNG into this folder.
juce::File outputFolder;
// Counted up by save, by snapshotMenu and by main's display check, and the program goes on after
// each failure so the remaining pictures are still written. main returns 1 if it is not zero.
int failures = 0;

// Window widths relative to the 1120 px design width: 820 / 1120 is about 0.732 and 1600 / 1120
// about 1.429. main draws each scaled sheet once per entry.
const float kScales[] = { 820.0f / 1120.0f, 1.0f, 1600.0f / 1120.0f };

void save (const juce::Image& image, const juce::String& name)
{
    auto file = outputFolder.getChildFile (name + ".png");
    // A JUCE FileOutputStream on an existing file writes after its old contents, so the old file
    // goes first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    // An invalid image, an unopened stream or a failed encode all count as one failure. Only
    // written paths reach stdout, so that output lists exactly the files produced.
    if (! image.isValid() || ! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, out))
    {
        std::cerr << "could not write " << file.getFullPathName() << "\n";
        ++failures;
        return;
    }
    std::cout << file.getFullPathName() << "\n";
}

/** Runs the message loop for a while, so asynchronous work gets done. */
void pump (int milliseconds = 80)
{
    // The return value is ignored: the loop simply runs for the given time.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// Rounds to the nearest pixel, e.g. 26 at 0.732 gives 19.04, so 19, and at 1.429 gives 37.14, so
// 37.
int scaled (int k, float s) { return juce::roundToInt ((float) k * s); }

// Two decimals keep the three scales apart in file names, e.g. s0.73 and s1.43.
juce::String scaleName (float s) { return "s" + juce::String (s, 2); }

//==============================================================================
/** A sheet of cells with captions above the columns and left of the rows. */
class Sheet
{
public:
    // The image is captionWidth + columns * cellWidth + 8 wide and top + rows * cellHeight + 8
    // high. The editor-button sheet at design scale is 170 + 8 * 140 + 8 = 1298 by 52 + 20 * 40 +
    // 8 = 860. The initialisers run in declaration order, so image exists before g draws into it.
    Sheet (const juce::String& title, int numRows, int numColumns, int cellWidth, int cellHeight, int captionWidth = 150)
        : cw (cellWidth), ch (cellHeight), left (captionWidth),
          image (juce::Image::ARGB, captionWidth + numColumns * cellWidth + 8, top + numRows * cellHeight + 8, true),
          g (image)
    {
        // The title takes y 4 to 22 of the 52 px band above the cells; the column captions use the
        // rest.
        g.fillAll (P::bg);
        g.setColour (P::text);
        g.setFont (Fonts::get().medium (13.0f));
        g.drawText (title, 8, 4, image.getWidth() - 16, 18, juce::Justification::centredLeft, true);
    }

    void columnCaption (int column, const juce::String& text)
    {
        // The caption box spans y 24 to top - 2, bottom-aligned so the text sits just above its
        // column.
        caption (text, { left + column * cw, 24, cw, top - 26 }, juce::Justification::centredBottom);
    }

    void rowCaption (int row, const juce::String& text)
    {
        // The caption ends at left - 4, leaving a small gap before the first column.
        caption (text, { 8, top + row * ch, left - 12, ch }, juce::Justification::centredLeft);
    }

    /** Paints into a w x h box centred in the cell, clipped to it. */
    void inCell (int row, int column, int w, int h, const Paint& paint, juce::Colour background = P::surface)
    {
        // The cell is filled inset by 2 px, so neighbouring cells are parted by a 4 px line of the
        // page colour.
        const juce::Rectangle<int> cell (left + column * cw, top + row * ch, cw, ch);
        g.setColour (background);
        g.fillRect (cell.reduced (2));

        // Restores origin and clip when the lambda returns, so the next cell starts from the
        // sheet's own coordinates.
        juce::Graphics::ScopedSaveState state (g);
        // Integer centring: a 70 x 24 button in a 140 x 40 cell gets the offset (35, 8).
        g.setOrigin (cell.getX() + (cw - w) / 2, cell.getY() + (ch - h) / 2);
        g.reduceClipRegion (0, 0, w, h);
        // The callback draws with (0, 0) at the box's top left.
        paint (g);
    }

    // A reference into the sheet, so callers save it while the sheet is still in scope.
    const juce::Image& result() const { return image; }

private:
    void caption (const juce::String& text, juce::Rectangle<int> area, juce::Justification j)
    {
        g.setColour (P::dim);
        g.setFont (Fonts::get().regular (11.0f));
        // At most two lines, so long captions wrap once and are then fitted into the box.
        g.drawFittedText (text, area, j, 2);
    }

    // The height of the title and column-caption band; every row is offset below it.
    static constexpr int top = 52;
    int cw, ch, left;
    juce::Image image;
    // Draws into image for the sheet's whole life, so it must stay declared after image.
    juce::Graphics g;
};

//==============================================================================
struct NamedState
{
    // Used as the column caption.
    const char* name;
    velmora::test::ButtonState state;
};

// The eight columns, in order. headerMock uses entries 0 and 6 and presetCallOut entry 1, by
// index, so reordering changes those pictures.
const NamedState kButtonStates[] = {
    { "normal", {} },                        { "hover", { false, true } },
    { "pressed", { false, true, true } },    { "on", { true } },
    { "on + hover", { true, true } },        { "on + pressed", { true, true, true } },
    { "disabled", { false, true, false, false } }, { "parent disabled", { false, true, false, true, false } },
};

// A new ButtonUnderTest is built for each call, so nothing carries from one cell to the next.
void paintButton (juce::Graphics& g, juce::LookAndFeel& lnf, const juce::String& id, const juce::String& text,
                  int w, int h, const NamedState& state)
{
    velmora::test::ButtonUnderTest (lnf, id, text, w, h, state.state).draw (g);
}

struct ButtonCase
{
    juce::String id, text;
    // editorButtons scales these; presetButtons uses them as they are.
    int w, h; // at the design size
};

void editorButtons (float s)
{
    const ButtonCase cases[] = {
        { "headerBypass", "BYPASS", 70, 24 },  { "abToggle", "A", 40, 20 },        { "abToggle", "B", 40, 20 },
        { "undoArrow", "", 20, 20 },           { "redoArrow", "", 20, 20 },        { "truePeakLamp", "", 18, 18 },
        { "autoReleaseBtn", "AUTO", 58, 22 },  { "peakBtn", "PEAK", 54, 22 },      { "msToggle", "M/S", 62, 26 },
        { "alwaysLit", "CLEAN", 90, 26 },      { "alwaysLit", "SOFT", 90, 26 },    { "alwaysLit", "WARM", 90, 26 },
        { "alwaysLit", "PUNCHY", 90, 26 },     { "alwaysLit", "VINTAGE", 90, 26 }, { "gainMatchBtn", "GAIN MATCH", 80, 22 },
        { "deltaToggle", "DELTA", 80, 22 },    { "resetBtn", "RESET", 80, 22 },    { "aboutCloseBtn", "CLOSE", 34, 22 },
        { "invisibleGrMeterBar", "", 60, 22 }, { "aboutHitzoneTitle", "", 60, 22 },
    };

    VLMLookAndFeel lnf;
    // Every cell on this sheet is drawn through this look-and-feel at scale s.
    lnf.scale = s;
    // The tallest design button is 26 px (msToggle, alwaysLit), so each row fits it plus 14: 40 px
    // at design size, 19 + 14 = 33 at the smallest.
    Sheet sheet ("Editor buttons at scale " + juce::String (s, 3) + " (zones draw nothing)",
                 (int) std::size (cases), (int) std::size (kButtonStates), 140, scaled (26, s) + 14, 170);

    for (int c = 0; c < (int) std::size (kButtonStates); ++c)
        sheet.columnCaption (c, kButtonStates[c].name);

    for (int r = 0; r < (int) std::size (cases); ++r)
    {
        auto& bc = cases[r];
        // The quoted text is added only when there is some, so arrows and the zone ids show the id
        // alone.
        sheet.rowCaption (r, bc.id + (bc.text.isNotEmpty() ? " \"" + bc.text + "\"" : juce::String()));
        for (int c = 0; c < (int) std::size (kButtonStates); ++c)
        {
            // e.g. headerBypass 70 x 24 at 0.732 gives 51.25 and 17.57, so 51 x 18.
            const int w = scaled (bc.w, s), h = scaled (bc.h, s);
            // The lambda captures by reference, which holds because inCell calls it before
            // returning.
            sheet.inCell (r, c, w, h, [&] (juce::Graphics& g) { paintButton (g, lnf, bc.id, bc.text, w, h, kButtonStates[c]); });
        }
    }

    save (sheet.result(), "editor-buttons-" + scaleName (s));
}

//==============================================================================
void editorKnobs (float s)
{
    // position is the 0 to 1 slider proportion handed to drawRotarySlider.
    struct KnobCase { const char* name; juce::Colour colour; float position; };
    const KnobCase cases[] = {
        { "CLEAN 0", P::charClean, 0.0f },     { "CLEAN 0.5", P::charClean, 0.5f }, { "CLEAN 1", P::charClean, 1.0f },
        { "SOFT 0.7", P::charSoft, 0.7f },     { "WARM 0.7", P::charWarm, 0.7f },   { "PUNCHY 0.7", P::charPunchy, 0.7f },
        { "VINTAGE 0.7", P::charVintage, 0.7f },
    };
    // Design diameters, one per row.
    const int sizes[] = { 104, 100, 58, 40, 24 };

    VLMLookAndFeel lnf;
    lnf.scale = s;
    // Needed only as the argument to drawRotarySlider; it is never sized or shown.
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    // The start and end angles 0.75 pi and 2.25 pi span 270 degrees, so position 0.5 points at 1.5
    // pi.
    const auto pi = juce::MathConstants<float>::pi;

    // Square cells of scaled 104 + 24 leave 12 px around the largest knob: 128 px at design size.
    Sheet sheet ("Knobs at scale " + juce::String (s, 3) + " (rows: design sizes; 40 and 24 show the small-knob pointer)",
                 (int) std::size (sizes), (int) std::size (cases), scaled (104, s) + 24, scaled (104, s) + 24, 80);
    for (int c = 0; c < (int) std::size (cases); ++c)
        sheet.columnCaption (c, cases[c].name);

    for (int r = 0; r < (int) std::size (sizes); ++r)
    {
        sheet.rowCaption (r, juce::String (sizes[r]) + " px");
        // e.g. the 24 px row at 0.732 gives 17.57, so an 18 px knob.
        const int d = scaled (sizes[r], s);
        for (int c = 0; c < (int) std::size (cases); ++c)
            sheet.inCell (r, c, d, d, [&] (juce::Graphics& g)
            {
                // One look-and-feel serves all cells, so the colour is set again before each knob
                // is drawn.
                lnf.characterColour = cases[c].colour;
                lnf.drawRotarySlider (g, 0, 0, d, d, cases[c].position, 0.75f * pi, 2.25f * pi, slider);
            });
    }

    save (sheet.result(), "editor-knobs-" + scaleName (s));
}

//==============================================================================
juce::Image snapshot (juce::Component& c, juce::Colour background = P::bg)
{
    // jmax keeps the image at least 1 x 1 for a component that has no size yet.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    juce::Graphics g (image);
    // The image starts transparent, so whatever the component leaves unpainted shows this colour.
    g.fillAll (background);
    // The true argument ignores the component's own alpha level.
    c.paintEntireComponent (g, true);
    return image;
}

void editorControls (float s)
{
    VLMLookAndFeel lnf;
    lnf.scale = s;

    juce::Component canvas;
    // The children set no look-and-feel of their own, so they pick this one up through the canvas.
    canvas.setLookAndFeel (&lnf);
    // The height stays 150 at every scale; only the width follows s.
    canvas.setSize (scaled (560, s) + 40, 150);

    // Floor of 18 px: at the smallest scale 20 becomes 15, so the boxes are drawn 18 high.
    const int boxHeight = juce::jmax (18, scaled (20, s));
    juce::ComboBox oversampling, lookahead, tall;
    // The item IDs start at 1, so ID 3 selects "4x" and, below, ID 5 selects "10 ms".
    oversampling.addItemList ({ "Off", "2x", "4x", "8x" }, 1);
    oversampling.setSelectedId (3, juce::dontSendNotification);
    lookahead.addItemList ({ "0.5 ms", "1.0 ms", "2.0 ms", "5.0 ms", "10 ms" }, 1);
    lookahead.setSelectedId (5, juce::dontSendNotification);
    tall.addItemList ({ "Peak" }, 1);
    tall.setSelectedId (1, juce::dontSendNotification);
    oversampling.setBounds (20, 20, scaled (70, s), boxHeight);
    lookahead.setBounds (40 + scaled (70, s), 20, scaled (90, s), boxHeight);
    // Fixed at 30 px high at every scale, unlike the other two boxes.
    tall.setBounds (60 + scaled (160, s), 14, scaled (90, s), 30);

    juce::Label trimValue ({}, "-0.3 dB"), ceilingValue ({}, "-1.0 dB"), release ({}, "AUTO 87 ms");
    for (auto* l : { &trimValue, &ceilingValue, &release })
        l->setJustificationType (juce::Justification::centred);
    // The value labels sit in a row at y 70, each 10 px right of the one before.
    trimValue.setBounds (20, 70, scaled (146, s), scaled (18, s));
    ceilingValue.setBounds (30 + scaled (146, s), 70, scaled (146, s), scaled (18, s));
    release.setBounds (40 + scaled (292, s), 70, scaled (89, s), scaled (18, s));

    juce::TextButton aboutLink ("quillmar.audio");
    aboutLink.setComponentID ("invisibleSiteLink");

    for (auto* c : std::initializer_list<juce::Component*> { &oversampling, &lookahead, &tall, &trimValue, &ceilingValue, &release })
        canvas.addAndMakeVisible (c);

    save (snapshot (canvas), "editor-combos-labels-" + scaleName (s));
    // Clears the canvas's pointer to lnf before the look-and-feel goes out of scope.
    canvas.setLookAndFeel (nullptr);
}

void editorTooltips()
{
    VLMLookAndFeel lnf;
    // Short, long and non-ASCII text, one of them built from UTF-8 bytes.
    const juce::String tips[] = {
        "Undo",
        "Ceiling: the highest level the output reaches, measured on true peaks.",
        "Character: CLEAN, SOFT, WARM, PUNCHY or VINTAGE. Click to step through the saturation characters; "
        "the mix knob above blends the saturated signal with the limited one.",
        juce::String (juce::CharPointer_UTF8 ("Loudness range (LRA) \xc2\xb7 EBU R128")),
    };

    juce::Image image (juce::Image::ARGB, 460, 320, true);
    juce::Graphics g (image);
    g.fillAll (P::surface);
    int y = 10;
    for (auto& tip : tips)
    {
        // A 10000 px parent area keeps the screen out of it, so each tip gets its natural size.
        const auto bounds = lnf.getTooltipBounds (tip, { 0, 0 }, { 0, 0, 10000, 10000 });
        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin (10, y);
        lnf.drawTooltip (g, tip, bounds.getWidth(), bounds.getHeight());
        // Tips are stacked with a 14 px gap in the fixed 460 x 320 image.
        y += bounds.getHeight() + 14;
    }
    save (image, "editor-tooltips");
}

//==============================================================================
/** Opens the menu for real and snapshots its window, after moving the
    highlight down `highlightSteps` items with the keyboard. The snapshot is
    taken at once: without a window manager the menu closes itself at its
    first check for a foreground process. */
void snapshotMenu (juce::PopupMenu& menu, const juce::String& name, int highlightSteps, juce::Colour background)
{
    auto& desktop = juce::Desktop::getInstance();
    // The menu window is found by comparing the desktop's component count before and after
    // opening.
    const int before = desktop.getNumComponents();

    // This relies on the menu window being on the desktop as soon as showMenuAsync returns.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ 100, 100, 140, 20 }));

    if (desktop.getNumComponents() <= before)
    {
        std::cerr << "the menu for " << name << " did not open\n";
        ++failures;
        return;
    }

    // The newest desktop component is taken to be the menu window.
    auto* window = desktop.getComponent (desktop.getNumComponents() - 1);
    for (int i = 0; i < highlightSteps; ++i)
        window->keyPressed (juce::KeyPress (juce::KeyPress::downKey));

    save (snapshot (*window, background), name);
    // Pumping after dismissing lets the closed menu leave the desktop before the next count is
    // taken.
    juce::PopupMenu::dismissAllActiveMenus();
    pump (100);
}

void editorComboMenu()
{
    VLMLookAndFeel lnf;
    juce::PopupMenu menu;
    menu.setLookAndFeel (&lnf);
    menu.addItem (1, "Off");
    menu.addItem (2, "2x");
    // The arguments are enabled and ticked, so "4x" shows the tick, matching ID 3 selected in
    // editorControls.
    menu.addItem (3, "4x", true, true);
    menu.addItem (4, "8x");
    snapshotMenu (menu, "editor-combo-menu", 2, P::bg);
}

//==============================================================================
/** The header at one window width, put together as the editor will: logo,
    title, undo and redo, the preset strip, A/B and bypass. */
void headerMock (float s)
{
    VLMLookAndFeel lnf;
    lnf.scale = s;
    auto& fonts = Fonts::get();

    // W is 820, 1120 or 1600 at the three scales; H stays 52.
    const int W = juce::roundToInt (1120.0f * s), H = 52;
    // The extra 12 px below the header line show a band of the panel colour.
    juce::Image image (juce::Image::ARGB, W, H + 12, true);
    juce::Graphics g (image);
    g.fillAll (P::bg);
    g.setColour (P::border);
    g.drawLine (0.0f, (float) H, (float) W, (float) H, 1.0f);
    g.setColour (P::surface);
    g.fillRect (0, H + 1, W, 11);

    const auto hc = H / 2;
    // lh is 0.55 * 52 = 28.6 px at every scale.
    const auto lh = 0.55f * (float) H, lw = lh * 3.9494948f;
    // The int casts put the logo on whole pixels: y is 26 - 14.3 = 11.7, so 11.
    g.drawImage (fonts.logoImage, juce::Rectangle<float> ((float) (int) (18.0f * s), (float) (int) ((float) hc - lh / 2.0f),
                                                         (float) (int) lw, (float) (int) lh),
                 juce::RectanglePlacement::stretchToFit);

    g.setColour (P::text);
    g.setFont (fonts.medium (24.0f).withExtraKerningFactor (0.08f));
    // Centred on the full width, whatever stands left and right of it.
    g.drawText ("VELMORA.", 0, 0, W, H, juce::Justification::centred, true);

    // scaled(6) comes off each side, then 170 and 160 design px are set aside at the left and
    // nothing is placed in them.
    auto header = juce::Rectangle<int> (0, 0, W, H).reduced (scaled (6, s), 0);
    header.removeFromLeft (scaled (170, s));
    header.removeFromLeft (scaled (160, s));
    // At design size the right-hand pieces use 78 + 14 + 40 + 14 + 140 + 14 + 20 + 4 + 20 = 344
    // px, filling this area exactly.
    auto right = header.removeFromRight (scaled (344, s));

    const auto& normal = kButtonStates[0];
    auto place = [&] (juce::LookAndFeel& l, const juce::String& id, const juce::String& text, int slot, int w, int h,
                      const NamedState& state)
    {
        // A slot is cut from the right end and a w x h box centred in it: BYPASS gets a 70 x 24
        // box in a 78 px slot, 4 px in from each side and 14 px down.
        auto box = right.removeFromRight (scaled (slot, s)).withSizeKeepingCentre (scaled (w, s), scaled (h, s));
        juce::Graphics::ScopedSaveState st (g);
        g.setOrigin (box.getPosition());
        paintButton (g, l, id, text, box.getWidth(), box.getHeight(), state);
        return box;
    };

    place (lnf, "headerBypass", "BYPASS", 78, 70, 24, normal);
    right.removeFromRight (scaled (14, s));
    place (lnf, "abToggle", "A", 40, 40, 20, normal);
    right.removeFromRight (scaled (14, s));
    // Kept aside and drawn later with the preset look-and-feel.
    auto strip = right.removeFromRight (scaled (140, s)).withSizeKeepingCentre (scaled (140, s), scaled (20, s));
    right.removeFromRight (scaled (14, s));
    // Redo uses entry 6, the "disabled" column.
    place (lnf, "redoArrow", "", 20, 20, 20, kButtonStates[6]);
    right.removeFromRight (scaled (4, s));
    place (lnf, "undoArrow", "", 20, 20, 20, normal);

    // The strip: previous, name, next, in the preset look-and-feel's fixed sizes.
    auto& presetLnf = getPresetLookAndFeel();
    const int sw = strip.getWidth(), sh = strip.getHeight();
    // At design size prevSide = 20 and nextSide = min(120, 20) = 20, so the name is 140 - 20 - 20
    // - 4 = 96 wide at x 22, the width presetButtons uses. At 0.732 the strip is 102 x 15, giving
    // a name 68 wide.
    const int prevSide = juce::jmin (sw, sh), nextSide = juce::jmin (sw - prevSide, sh);
    auto at = [&] (int x, int w, const juce::String& id, const juce::String& text)
    {
        juce::Graphics::ScopedSaveState st (g);
        g.setOrigin (strip.getX() + x, strip.getY());
        paintButton (g, presetLnf, id, text, w, sh, normal);
    };
    at (0, prevSide, "presetPrev", juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xb9")));
    // jmax stops a strip narrower than its two arrows from giving the name a negative width.
    at (prevSide + 2, juce::jmax (sw - prevSide - nextSide - 4, 0), "presetName", "Warm Weight *");
    at (sw - nextSide, nextSide, "presetNext", juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xba")));

    save (image, "header-" + scaleName (s));
}

void logoSheet()
{
    // The logo is drawn first at its own size, with a frame starting one pixel above and left of
    // it.
    const auto& logo = Fonts::get().logoImage;
    juce::Image image (juce::Image::ARGB, 440, 250, true);
    juce::Graphics g (image);
    g.fillAll (P::bg);
    g.drawImageAt (logo, 20, 10);
    g.setColour (P::border);
    g.drawRect (19, 9, 393, 101, 1);
    // As the header draws it at the smallest, design and largest sizes (28 px high at every size).
    int y = 130;
    for (float h : { 28.6f, 28.6f * 1.5f })
    {
        g.drawImage (logo, juce::Rectangle<float> (20.0f, (float) y, (float) (int) (h * 3.9494948f), (float) (int) h),
                     juce::RectanglePlacement::stretchToFit);
        // y advances by each height plus 20: from 130 to 178 for the second draw.
        y += (int) h + 20;
    }
    save (image, "logo");
}

//==============================================================================
void presetButtons()
{
    // The same look-and-feel is used at one fixed size; nothing here scales.
    auto& lnf = getPresetLookAndFeel();
    const ButtonCase cases[] = {
        { "presetPrev", juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xb9")), 20, 20 },
        { "presetNext", juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xba")), 20, 20 },
        { "presetName", "Init", 96, 20 },
        { "presetName", "Punch Retention *", 96, 20 },
        { "presetName", "A very long user preset name", 96, 20 },
        { "dialogButton", "Delete", 72, 22 },
        { "dialogButton", "Cancel", 72, 24 },
        { "dialogButton", "OK", 80, 28 },
    };

    // The wide caption column holds the id, the quoted text and the size.
    Sheet sheet ("Preset look-and-feel buttons (fixed sizes)", (int) std::size (cases), (int) std::size (kButtonStates), 120, 40, 220);
    for (int c = 0; c < (int) std::size (kButtonStates); ++c)
        sheet.columnCaption (c, kButtonStates[c].name);
    for (int r = 0; r < (int) std::size (cases); ++r)
    {
        auto& bc = cases[r];
        sheet.rowCaption (r, bc.id + " \"" + bc.text + "\" " + juce::String (bc.w) + "x" + juce::String (bc.h));
        for (int c = 0; c < (int) std::size (kButtonStates); ++c)
            sheet.inCell (r, c, bc.w, bc.h, [&] (juce::Graphics& g) { paintButton (g, lnf, bc.id, bc.text, bc.w, bc.h, kButtonStates[c]); },
                          P::bg);
    }
    save (sheet.result(), "preset-buttons");
}

void presetMenuItems()
{
    auto& lnf = getPresetPopupLookAndFeel();
    // The flags follow drawPopupMenuItem's argument order.
    struct ItemCase { const char* name; bool separator, active, highlighted, ticked, subMenu, header; const char* text; int width; };
    const ItemCase cases[] = {
        { "plain", false, true, false, false, false, false, "Soft Cohesion", 220 },
        { "highlighted", false, true, true, false, false, false, "Soft Cohesion", 220 },
        { "ticked", false, true, false, true, false, false, "Warm Weight", 220 },
        { "ticked + highlighted", false, true, true, true, false, false, "Warm Weight", 220 },
        { "disabled", false, false, false, false, false, false, "Vintage Finish", 220 },
        { "disabled + highlighted", false, false, true, false, false, false, "Vintage Finish", 220 },
        { "disabled + ticked", false, false, false, true, false, false, "Vintage Finish", 220 },
        { "sub-menu", false, true, false, false, true, false, "More presets", 220 },
        { "sub-menu + highlighted", false, true, true, false, true, false, "More presets", 220 },
        { "long text", false, true, false, true, true, false, "An exceptionally long preset name that cannot fit", 220 },
        { "separator", true, true, false, false, false, false, "", 220 },
        { "section header", false, true, false, false, false, true, "FACTORY PRESETS", 220 },
        { "narrow (20 px)", false, true, true, true, false, false, "Init", 20 },
    };

    Sheet sheet ("Preset popup menu items, drawn directly", (int) std::size (cases), 1, 260, 34, 170);
    sheet.columnCaption (0, "item");
    for (int r = 0; r < (int) std::size (cases); ++r)
    {
        auto& ic = cases[r];
        sheet.rowCaption (r, ic.name);
        int w = 0, h = 0;
        // Only h is used; the width comes from the case, so the long text and the 20 px row are
        // drawn narrower than they need.
        lnf.getIdealPopupMenuItemSize (ic.text, ic.separator, -1, w, h);
        // Section headers get a fixed 22 px rather than the item-size query.
        const int itemHeight = ic.header ? 22 : h;
        sheet.inCell (r, 0, ic.width, itemHeight, [&] (juce::Graphics& g)
        {
            // The menu background is painted under every item and fills its whole box.
            lnf.drawPopupMenuBackground (g, ic.width, itemHeight);
            if (ic.header)
                lnf.drawPopupMenuSectionHeader (g, { 0, 0, ic.width, itemHeight }, ic.text);
            else
                lnf.drawPopupMenuItem (g, { 0, 0, ic.width, itemHeight }, ic.separator, ic.active, ic.highlighted,
                                       ic.ticked, ic.subMenu, ic.text, {}, nullptr, nullptr);
        }, P::bg);
    }
    save (sheet.result(), "preset-menu-items");
}

void presetMenus()
{
    juce::PopupMenu menu;
    // Both menus use the same popup look-and-feel.
    menu.setLookAndFeel (&getPresetPopupLookAndFeel());
    menu.addItem (1, "Init");
    menu.addSeparator();
    menu.addSectionHeader ("FACTORY PRESETS");
    menu.addItem (2, "Clean Control");
    menu.addItem (3, "Soft Cohesion");
    menu.addItem (4, "Warm Weight", true, true);
    menu.addItem (5, "Punch Retention");
    menu.addItem (6, "Vintage Finish");
    menu.addSeparator();
    menu.addSectionHeader ("USER PRESETS");
    menu.addItem (7, "Bus Glue");
    menu.addItem (8, "Podcast -16 LUFS");
    menu.addSeparator();
    menu.addItem (9, "Save As...");
    // Three down-key presses before the snapshot.
    snapshotMenu (menu, "preset-menu", 3, P::bg);

    juce::PopupMenu context;
    context.setLookAndFeel (&getPresetPopupLookAndFeel());
    context.addItem (1, "Rename...");
    context.addItem (2, "Delete...");
    snapshotMenu (context, "preset-context-menu", 1, P::bg);
}

/** The Save As dialog's content as the preset strip builds it. */
struct SaveAsContent : juce::Component
{
    // An empty error leaves the error row blank, but resized still reserves its 16 px.
    explicit SaveAsContent (const juce::String& error)
    {
        title.setText ("Preset Name", juce::dontSendNotification);
        title.setFont (Fonts::get().medium (13.0f));
        title.setColour (juce::Label::textColourId, P::muted);
        editor.setColour (juce::TextEditor::backgroundColourId, P::raised);
        editor.setColour (juce::TextEditor::textColourId, P::text);
        editor.setColour (juce::TextEditor::outlineColourId, P::border);
        editor.setColour (juce::TextEditor::focusedOutlineColourId, P::accent);
        editor.setColour (juce::TextEditor::highlightColourId, P::accent.withAlpha ((juce::uint8) 0x59));
        editor.setColour (juce::TextEditor::highlightedTextColourId, P::text);
        editor.setFont (Fonts::get().regular (15.0f));
        editor.setText ("Warm Weight");
        commit.setColour (juce::TextButton::buttonColourId, P::accent);
        commit.setColour (juce::TextButton::textColourOnId, P::text);
        commit.setColour (juce::TextButton::textColourOffId, P::text);
        cancel.setColour (juce::TextButton::buttonColourId, P::raised);
        cancel.setColour (juce::TextButton::textColourOffId, P::muted);
        errorLabel.setFont (Fonts::get().regular (11.0f));
        errorLabel.setColour (juce::Label::textColourId, P::clipR);
        errorLabel.setText (error, juce::dontSendNotification);
        for (auto* c : std::initializer_list<juce::Component*> { &title, &errorLabel, &editor, &commit, &cancel })
            addAndMakeVisible (c);
        // Setting the size runs resized, which lays out the children.
        setSize (240, 112);
    }

    void resized() override
    {
        // The rows stack from the top: title, editor, error, then the buttons, with Save at the
        // right edge and Cancel 6 px to its left, each 72 px wide.
        auto area = getLocalBounds().reduced (10);
        title.setBounds (area.removeFromTop (16));
        area.removeFromTop (4);
        editor.setBounds (area.removeFromTop (26));
        area.removeFromTop (4);
        errorLabel.setBounds (area.removeFromTop (16));
        area.removeFromTop (4);
        auto row = area.removeFromTop (24);
        commit.setBounds (row.removeFromRight (72));
        row.removeFromRight (6);
        cancel.setBounds (row.removeFromRight (72));
    }

    juce::Label title, errorLabel;
    juce::TextEditor editor;
    juce::TextButton commit { "Save" }, cancel { "Cancel" };
};

void presetCallOut (const juce::String& error, const juce::String& name)
{
    juce::Component parent;
    parent.setSize (420, 210);
    SaveAsContent content (error);
    // With a parent given, the box becomes the parent's child, so snapshotting the parent captures
    // it.
    juce::CallOutBox box (content, { 240, 16, 100, 20 }, &parent);
    box.setLookAndFeel (&getPresetLookAndFeel());
    // Places the box and its arrow against the target within the parent's bounds.
    box.updatePosition ({ 240, 16, 100, 20 }, parent.getLocalBounds());
    // Lets asynchronous layout and repaint work finish before the snapshot.
    pump (60);

    auto image = snapshot (parent, P::bg);
    {
        // The name button it points at, for orientation.
        juce::Graphics g (image);
        // The name button is drawn over the target area in the "hover" state.
        g.setOrigin (240, 16);
        paintButton (g, getPresetLookAndFeel(), "presetName", "Warm Weight", 100, 20, kButtonStates[1]);
    }
    save (image, name);
    // Cleared while the box still exists.
    box.setLookAndFeel (nullptr);
}

void presetAlerts()
{
    struct AlertCase { const char* file; const char* title; const char* message; std::vector<juce::String> buttons; };
    const AlertCase cases[] = {
        { "preset-alert-delete", "Delete Preset", "Delete \"Bus Glue\"? This cannot be undone.", { "Delete", "Cancel" } },
        { "preset-alert-load-failed", "Preset Load Failed",
          "The selected preset could not be loaded. It may have been moved, deleted, or is no longer valid.", { "OK" } },
    };

    for (auto& ac : cases)
    {
        // Never shown: the window is painted straight from the component.
        juce::AlertWindow alert (ac.title, ac.message, juce::MessageBoxIconType::WarningIcon);
        alert.setLookAndFeel (&getPresetLookAndFeel());
        for (int i = 0; i < (int) ac.buttons.size(); ++i)
            alert.addButton (ac.buttons[(size_t) i], i == 0 ? 1 : 0);
        // Lets asynchronous work finish before the snapshot.
        pump (60);
        save (snapshot (alert, P::bg), ac.file);
        alert.setLookAndFeel (nullptr);
    }
}
} // namespace

//==============================================================================
int main (int argc, char** argv)
{
    // Run as an application, so the framework installs its own X error
    // handlers: under Xvfb without a window manager some window-manager atoms
    // do not exist and Xlib's default handler would end the program.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    // Created after createInstance is set, so that setting is in place when the framework starts.
    juce::ScopedJuceInitialiser_GUI gui;

    // Relative to the working directory; createDirectory also succeeds when the folder is already
    // there, so reruns write into it.
    outputFolder = juce::File::getCurrentWorkingDirectory().getChildFile (argc > 1 ? argv[1] : "gallery");
    if (! outputFolder.createDirectory())
    {
        std::cerr << "cannot create " << outputFolder.getFullPathName() << "\n";
        return 1;
    }

    // Four sheets are drawn at each of the three scales; tooltips and the preset pictures are
    // drawn once.
    logoSheet();
    for (auto s : kScales)
    {
        headerMock (s);
        editorButtons (s);
        editorKnobs (s);
        editorControls (s);
    }
    editorTooltips();
    presetButtons();
    presetMenuItems();
    // The second call-out adds the error line.
    presetCallOut ({}, "preset-callout");
    presetCallOut ("A preset with this name already exists.", "preset-callout-error");

    // The menus and alerts are drawn only when a display is found. Otherwise one failure is
    // counted, so the exit code is 1 while the other pictures are still written.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
    {
        editorComboMenu();
        presetMenus();
        presetAlerts();
    }
    else
    {
        std::cerr << "no display: the menus and alerts need one (run under xvfb-run)\n";
        ++failures;
    }

    return failures == 0 ? 0 : 1;
}
