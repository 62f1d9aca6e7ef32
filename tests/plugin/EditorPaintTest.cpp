// The window's own drawing over a real processor, headless: the texts it
// paints, the status in the header, the Bypass veil, the release value's
// colour, the fixed small fonts, and that repainting only what a tick changed
// leaves exactly the pixels of a whole repaint.
#include "ProcessorTestUtils.h"
#include "RepaintRecorder.h"
#include "WindowInMotion.h"
#include "editor/EditorTexts.h"

#include <gtest/gtest.h>

#include <cstring>

using velmora::test::setRaw;
using namespace velmora::editor;

namespace
{
// Opens the processor's own window through createEditor and sizes it. The default 1120 x 510 is
// the design size, and the fixed rectangles in these tests are measured at it.
std::unique_ptr<NewProjectAudioProcessorEditor> openEditor (NewProjectAudioProcessor& p, int w = 1120, int h = 510)
{
    // The unique_ptr owns the window. Each test declares its processor first, so the window is
    // destroyed before the processor that created it.
    std::unique_ptr<NewProjectAudioProcessorEditor> e (dynamic_cast<NewProjectAudioProcessorEditor*> (p.createEditor()));
    e->setSize (w, h);
    return e;
}

juce::Image render (NewProjectAudioProcessorEditor& e)
{
    // The last argument clears the image to transparent black. Unpainted pixels then hold no stale
    // content, and two renders of the same state compare equal byte for byte.
    juce::Image image (juce::Image::ARGB, e.getWidth(), e.getHeight(), true);
    juce::Graphics g (image);
    // paintEntireComponent draws the window and all its children into the image and ignores the
    // window's own alpha level.
    e.paintEntireComponent (g, true);
    return image;
}

/** Pixels in an area that pass a test of their colour. */
int pixelsWhere (const juce::Image& image, const juce::Rectangle<int>& area, std::function<bool (juce::Colour)> test)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    int count = 0;
    // Walks the area half-open at the bottom and right edges. Each pixel adds the test's bool, so
    // a passing pixel counts 1 and a failing one 0. The area must lie inside the image.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += test (data.getPixelColour (x, y));
    return count;
}

/** Pixels in an area that are clearly red (the status colour, also under the veil). */
int reddishPixels (const juce::Image& image, const juce::Rectangle<int>& area)
{
    // Red must lead both green and blue by more than 25. For example (200, 150, 150) passes, while
    // (200, 180, 150) fails on green.
    return pixelsWhere (image, area, [] (juce::Colour p)
                        { return p.getRed() > p.getGreen() + 25 && p.getRed() > p.getBlue() + 25; });
}

/** The first pixel that differs, or none. */
std::optional<juce::Point<int>> firstDifference (const juce::Image& a, const juce::Image& b)
{
    // Both images must have the same size, because only the first image's width and height bound
    // the walk.
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    // Each row is first compared whole with memcmp, over width times bytes per pixel. The
    // per-pixel walk runs only on a row that differs, so two identical images cost one memcmp per
    // row.
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (a.getWidth() * da.pixelStride)) != 0)
            for (int x = 0; x < a.getWidth(); ++x)
                if (da.getPixelColour (x, y) != db.getPixelColour (x, y))
                    return juce::Point<int> (x, y);
    // Reached only when every row matched.
    return std::nullopt;
}
} // namespace

//==============================================================================
TEST (EditorTexts, StatusValueAndReadOutTexts)
{
    // The expected suffix is a space, the escaped UTF-8 sequence, a space, then MONO. The length
    // check below requires the escape to decode to a single character, 7 characters in all.
    const auto dot = juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 MONO"));
    struct Status
    {
        int mode;
        bool mono;
        juce::String text;
    };
    // Mode 0 without mono shows no status at all, and mono alone shows just MONO. Each other mode
    // shows its name, with the suffix appended when mono is on.
    for (const auto& c : { Status { 0, false, "" }, Status { 0, true, "MONO" }, Status { 1, false, "BYPASS" },
                           Status { 1, true, "BYPASS" + dot }, Status { 2, false, "GAIN MATCH" },
                           Status { 2, true, "GAIN MATCH" + dot }, Status { 3, false, "DELTA" },
                           Status { 3, true, "DELTA" + dot } })
        EXPECT_EQ (monitoringStatusText (c.mode, c.mono), c.text) << c.mode << " " << c.mono;
    EXPECT_EQ (dot.length(), 7) << "the middle dot is one character";

    PaintedValues v;
    v.attack = 1.0f;
    v.release = 120.0f;
    v.autoRelease = false;
    // The live release time arrives already rounded: roundToInt (346.6f) gives 347.
    v.liveReleaseMs = juce::roundToInt (346.6f);
    v.stereoLink = 100.0f;
    v.characterMix = 55.5f;
    // With Auto Release off, the release text shows the knob's 120 and ignores the live 347.
    auto texts = valueTexts (v);
    EXPECT_EQ (texts.attack, "1.0 ms");
    EXPECT_EQ (texts.release, "120 ms");
    EXPECT_EQ (texts.link, "100 %");
    EXPECT_EQ (texts.mix, "55.5 %");
    v.autoRelease = true;
    EXPECT_EQ (valueTexts (v).release, "347 ms") << "the live release time under Auto Release";
    // Both results keep exactly one decimal, also for a whole number such as 10.
    EXPECT_EQ (fixed1 (-3.25f), "-3.2");
    EXPECT_EQ (fixed1 (10.0f), "10.0");

    // Before any audio.
    const std::array<juce::String, 6> none { "---", "0.0 dB", "0.0 dB", "-144.0 dBTP", "---", "0.0 LU" };
    // With a default MeterDisplayState, integrated loudness (index 0) and PSR (index 4) show "---"
    // and true peak shows the -144 floor.
    EXPECT_EQ (readoutValueTexts (MeterDisplayState {}), none);
    MeterDisplayState m;
    m.integratedLufs = -14.04f;
    m.psr = 8.46f;
    m.loudnessRange = 5.0f;
    m.grReadout = -2.0f;
    m.maxGr = -6.25f;
    m.truePeakReadout = -1.04f;
    // The six cells are integrated, gain reduction, max gain reduction, true peak, PSR and
    // loudness range. Each has one decimal, so 8.46 shows 8.5, -6.25 shows -6.2 and -14.04 shows
    // -14.0.
    const std::array<juce::String, 6> some { "-14.0 LUFS", "-2.0 dB", "-6.2 dB", "-1.0 dBTP", "8.5 dB", "5.0 LU" };
    EXPECT_EQ (readoutValueTexts (m), some);
}

TEST (EditorPaint, ReadOutsBeforeAnyAudioAndFixedFontsAtTheSmallestSize)
{
    NewProjectAudioProcessor processor;
    auto window = openEditor (processor, 820, 373);
    // One tick with no audio processed must leave the read-outs at their before-audio texts.
    window->timerCallback();
    EXPECT_EQ (readoutValueTexts (window->meterDisplay)[0], "---");
    EXPECT_EQ (readoutValueTexts (window->meterDisplay)[3], "-144.0 dBTP");
    EXPECT_EQ (readoutValueTexts (window->meterDisplay)[4], "---");

    // The small label fonts never shrink below the design size; they grow with a larger window.
    EXPECT_EQ (window->f8().getHeight(), 8.0f);
    EXPECT_EQ (window->f10().getHeight(), 10.0f);
    // 1600 x 729 is the largest size, where fonts grow by width over the 1120 design width: 8 *
    // 1600 / 1120 ≈ 11.43. At 820 x 373 that factor would fall below 1, yet the heights stayed 8
    // and 10.
    window->setSize (1600, 729);
    EXPECT_FLOAT_EQ (window->f8().getHeight(), 8.0f * 1600.0f / 1120.0f);
    EXPECT_FLOAT_EQ (window->f10().getHeight(), 10.0f * 1600.0f / 1120.0f);
}

TEST (EditorPaint, StatusInTheHeaderForEachModeWithAndWithoutMono)
{
    NewProjectAudioProcessor processor;
    auto window = openEditor (processor);
    // Both boxes are measured at the 1120 x 510 design size: the header's status text and the
    // small dot to its right.
    const juce::Rectangle<int> statusBox (604, 0, 146, 52), dotBox (754, 22, 8, 8);
    for (int mode = 0; mode < 4; ++mode)
        for (bool mono : { false, true })
        {
            // Rendering follows with no timer tick, so paint itself must pick up the mode and the
            // mono flag.
            setRaw (processor, "bypassMode", (float) mode);
            processor.monoMonitor = mono;
            const auto image = render (*window);
            const bool shown = mode > 0 || mono;
            // Shown means more than 20 reddish pixels in the text box and more than 4 of the dot
            // box's 64. Absent means at most those counts.
            EXPECT_EQ (reddishPixels (image, statusBox) > 20, shown) << mode << " " << mono;
            EXPECT_EQ (reddishPixels (image, dotBox) > 4, shown) << mode << " " << mono;
        }
}

TEST (EditorPaint, VeilOnlyInBypass)
{
    NewProjectAudioProcessor processor;
    auto window = openEditor (processor);
    // The input column and the logo: nothing there depends on the bypass mode.
    const juce::Rectangle<int> area (0, 0, 170, 442);
    // The reference is rendered before any mode is set on the fresh processor.
    const auto reference = render (*window).getClippedImage (area);
    for (int mode : { 1, 2, 3 })
    {
        setRaw (processor, "bypassMode", (float) mode);
        const auto image = render (*window).getClippedImage (area);
        const juce::Image::BitmapData a (reference, juce::Image::BitmapData::readOnly),
            b (image, juce::Image::BitmapData::readOnly);
        int differing = 0, veiled = 0;
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                const auto before = a.getPixelColour (x, y), after = b.getPixelColour (x, y);
                differing += before != after;
                // Black at alpha 0x8C over the pixel.
                const int expected = (int) std::lround (before.getGreen() * (255 - 0x8C) / 255.0);
                veiled += std::abs (after.getGreen() - expected) <= 1;
            }
        const int total = area.getWidth() * area.getHeight();
        // Mode 1 must darken every pixel of the area by exactly that veil. Modes 2 and 3 must
        // leave every pixel as in the reference.
        if (mode == 1)
            EXPECT_EQ (veiled, total);
        else
            EXPECT_EQ (differing, 0) << "no veil for mode " << mode;
    }
}

TEST (EditorPaint, ReleaseValueInTheAccentUnderAutoRelease)
{
    NewProjectAudioProcessor processor;
    // The live release time is set before opening, so every render under Auto Release has 346.6 to
    // show.
    processor.currentReleaseMs = 346.6f;
    auto window = openEditor (processor);
    // The layout is given a fixed text width of 40; only its release value row is used.
    const auto row = computeEditorLayout (1120, 510, 40.0f).releaseValueRow;
    for (bool autoRelease : { true, false })
    {
        setRaw (processor, "autoRelease", autoRelease ? 1.0f : 0.0f);
        const auto image = render (*window);
        // Accent pixels have blue above red by more than 60. Light pixels have red above 100 with
        // red and blue within 20 of each other. Under Auto Release the accent must appear and the
        // light must not, and the reverse with it off.
        const int blue = pixelsWhere (image, row, [] (juce::Colour p) { return p.getBlue() > p.getRed() + 60; });
        const int light = pixelsWhere (image, row, [] (juce::Colour p)
                                       { return p.getRed() > 100 && std::abs (p.getRed() - p.getBlue()) < 20; });
        EXPECT_EQ (blue > 10, autoRelease) << blue;
        EXPECT_EQ (light > 10, ! autoRelease) << light;
    }
}

//==============================================================================
TEST (EditorRepaint, RegionsFromTheDrawnState)
{
    const auto L = computeEditorLayout (1120, 510, 40.0f);
    const auto areas = computeLiveAreas (L);
    const juce::Rectangle<int> window (0, 0, 1120, 510);
    DrawnState a;
    a.width = 1120;
    a.height = 510;
    // Without a previous drawn state, as on the first tick, the whole window is asked for.
    EXPECT_EQ (regionsToRepaint (std::nullopt, a, areas).getBounds(), window) << "the first tick";
    EXPECT_TRUE (regionsToRepaint (a, a, areas).isEmpty()) << "nothing changed";

    // Each block restarts from the unchanged state a and changes one field of the copy, so the
    // region found belongs to that field alone.
    auto b = a;
    b.veil = true;
    EXPECT_EQ (regionsToRepaint (a, b, areas).getBounds(), window);
    b = a;
    b.characterColour = 1;
    // A changed character colour asks for the whole window, as a changed veil does.
    EXPECT_EQ (regionsToRepaint (a, b, areas).getBounds(), window) << "the knobs draw in it";

    b = a;
    b.statusDotAlpha = 200;
    // With an empty status no dot is drawn, so a changed dot alpha asks for nothing. Once both
    // states carry MONO, it asks for the dot's area alone, at most 100 pixels.
    EXPECT_TRUE (regionsToRepaint (a, b, areas).isEmpty()) << "no status, no dot";
    a.status = b.status = "MONO";
    const auto dot = regionsToRepaint (a, b, areas);
    EXPECT_TRUE (dot.containsRectangle ({ 754, 22, 7, 8 }));
    EXPECT_EQ (dot.getBounds(), areas[statusDotArea]) << "the dot alone";
    EXPECT_LE (areas[statusDotArea].getWidth() * areas[statusDotArea].getHeight(), 100);

    b = a;
    b.status = "BYPASS";
    const auto status = regionsToRepaint (a, b, areas);
    EXPECT_TRUE (status.containsRectangle ({ 604, 0, 146, 52 })) << "the text's box";
    // A changed status text asks for exactly the status text area, which covers the box the paint
    // test measures.
    EXPECT_EQ (status.getBounds(), areas[statusTextArea]);

    b = a;
    b.updateNotice = true;
    EXPECT_EQ (regionsToRepaint (a, b, areas).getBounds(), juce::Rectangle<int> (176, 16, 160, 20)) << "the badge";
    b = a;
    b.readouts[2] = "-1.0 dB";
    // A changed read-out asks only for its own layout cell.
    EXPECT_EQ (regionsToRepaint (a, b, areas).getBounds(), L.readoutCells[2]) << "one cell";
    b = a;
    b.meters.columns[2][0] = 5.0f;
    // A change in the third meter column's first value asks only for a strip 12 pixels wide at x
    // 1022.
    EXPECT_EQ (regionsToRepaint (a, b, areas).getBounds().getX(), 1022) << "the gain-reduction bar alone";
    EXPECT_EQ (regionsToRepaint (a, b, areas).getBounds().getWidth(), 12);
    b = a;
    b.historyIndex = 3;
    // A moved history index repaints the layout's whole display zone.
    EXPECT_EQ (regionsToRepaint (a, b, areas).getBounds(), L.displayZone);
}

TEST (EditorRepaint, LiveAreasStayApartAndCutThroughNoControl)
{
    // The four sizes are the design size, the smallest, the largest and one in between.
    for (auto [w, h] : { std::pair { 1120, 510 }, std::pair { 820, 373 }, std::pair { 1600, 729 },
                          std::pair { 957, 436 } })
    {
        SCOPED_TRACE (w);
        NewProjectAudioProcessor processor;
        auto editor = openEditor (processor, w, h);
        // The live areas come from the measured width of TRUE PEAK in the window's 8-point font at
        // this size.
        const auto L = computeEditorLayout (w, h, measureTextWidth (editor->f8(), "TRUE PEAK"));
        const auto areas = computeLiveAreas (L);
        // Each area must be non-empty, inside the window and clear of every later area. Checking
        // only j > i covers each pair once.
        for (size_t i = 0; i < areas.size(); ++i)
        {
            EXPECT_FALSE (areas[i].isEmpty()) << i;
            EXPECT_TRUE (editor->getLocalBounds().contains (areas[i])) << i;
            for (size_t j = i + 1; j < areas.size(); ++j)
                EXPECT_FALSE (areas[i].intersects (areas[j])) << i << " and " << j;
        }
        // A control under a live area is repainted with it: only a whole one
        // keeps its edges as a whole repaint draws them.
        for (auto* child : editor->getChildren())
        {
            const auto id = child->getComponentID();
            // Hidden children, and those whose IDs start with invisible or aboutHitzone, are
            // exempt from the rule below.
            if (! child->isVisible() || id.startsWith ("invisible") || id.startsWith ("aboutHitzone"))
                continue;
            for (size_t i = 0; i < areas.size(); ++i)
            {
                const auto& a = areas[i];
                const auto& c = child->getBounds();
                // A control touching an area must lie horizontally within it, with its left and
                // right edges inside the area's. Vertical overlap is not checked.
                EXPECT_TRUE (! a.intersects (c) || (a.getX() <= c.getX() && c.getRight() <= a.getRight()))
                    << i << " cuts " << id << " at " << c.toString();
            }
        }
    }
}

TEST (EditorRepaint, RepaintingWhatChangedGivesTheWholeRepaintsPixels)
{
    for (auto [w, h] : { std::pair { 1120, 510 }, std::pair { 820, 373 }, std::pair { 1600, 729 },
                          std::pair { 957, 436 } })
    {
        SCOPED_TRACE (w);
        NewProjectAudioProcessor processor;
        velmora::test::WindowInMotion motion (processor, w, h);
        auto& editor = *motion.editor;
        velmora::test::RepaintRecorder recorder (editor);
        editor.timerCallback();
        // The first tick's requests are dropped, because screen is then rendered whole. From here
        // on screen is painted only where the editor asks.
        recorder.take();
        auto screen = render (editor);
        int partialTicks = 0;

        // What a session does between ticks: knobs, modes, RESET, the view,
        // another character, Mid/Side, a clip, the update notice and its
        // badge hovered, the about card open over the moving meters.
        const std::map<int, std::function<void()>> actions {
            { 5, [&] { setRaw (processor, "bypassMode", 2.0f); } },
            { 10, [&] { processor.monoMonitor = true; } },
            { 15, [&] { setRaw (processor, "bypassMode", 1.0f); } },
            { 18, [&] { setRaw (processor, "bypassMode", 0.0f); } },
            { 20, [&] { setRaw (processor, "autoRelease", 0.0f); } },
            { 22, [&] { setRaw (processor, "release", 200.0f); } },
            { 24, [&] { setRaw (processor, "attack", 5.0f); setRaw (processor, "stereoLink", 50.0f); } },
            { 26, [&] { setRaw (processor, "characterMix", 40.0f); setRaw (processor, "character", 1.0f); } },
            { 30, [&] { setRaw (processor, "ceiling", -6.0f); } },
            { 40, [&] { editor.resetButton.onClick(); } },
            { 45, [&] { editor.displayZone.onClick(); } },
            { 50, [&] { setRaw (processor, "character", 2.0f); } },
            { 55, [&] { setRaw (processor, "msMode", 1.0f); } },
            { 33, [&]
              {
                  // What the tick does once the update check reports a newer version.
                  editor.latestVersion = "1.2.0";
                  // Showing and enabling the badge and then calling resized lays the window out
                  // with the badge in place.
                  editor.updateBadge.setVisible (true);
                  editor.updateBadge.setEnabled (true);
                  editor.resized();
              } },
            { 36, [&] { editor.updateBadge.setState (juce::Button::buttonOver); } },
            { 38, [&] { editor.updateBadge.setState (juce::Button::buttonNormal); } },
            { 60, [&] { processor.truePeakClipL = true; } },
            { 64, [&] { editor.aboutZone.onClick(); } },
            { 70, [&] { setRaw (processor, "inputGain", -12.0f); } },
            { 72, [&] { editor.updateBadge.setState (juce::Button::buttonOver); } },
            { 80, [&] { editor.aboutCloseButton.onClick(); } },
            { 84, [&] { editor.aboutZone.onClick(); } },
            { 95, [&] { setRaw (processor, "msMode", 0.0f); } },
        };
        // The map is ordered by tick, so an entry listed out of order, such as 33 after 55, still
        // runs at its tick. Ticks without an entry only advance the motion.
        for (int tick = 1; tick <= 110; ++tick)
        {
            if (auto it = actions.find (tick); it != actions.end())
                it->second();
            // The motion advances before the timer tick, so each tick has fresh values to draw.
            motion.play();
            editor.timerCallback();
            {
                juce::Graphics g (screen);
                const auto asked = recorder.take();
                // A tick counts as partial when its request does not cover the window's whole
                // local bounds.
                partialTicks += ! asked.containsRectangle (editor.getLocalBounds());
                // Painting the whole editor through the reduced clip redraws only the asked
                // region. Elsewhere screen keeps the pixels of earlier ticks, which is what the
                // comparison tests.
                g.reduceClipRegion (asked);
                // An empty request paints nothing this tick.
                if (! g.isClipEmpty())
                    editor.paintEntireComponent (g, true);
            }
            // A fresh whole render is the standard: after every tick, screen must match it at
            // every pixel.
            const auto whole = render (editor);
            const auto difference = firstDifference (screen, whole);
            // The streamed message is built only when the assertion fails, and only then does
            // difference hold a point. The assertion ends the test at the first tick that differs.
            ASSERT_FALSE (difference) << "tick " << tick << " at " << difference->toString() << ": "
                                      << screen.getPixelAt (difference->x, difference->y).toString() << " instead of "
                                      << whole.getPixelAt (difference->x, difference->y).toString();
        }
        // More than 95 of the 110 ticks must ask for less than the whole window.
        EXPECT_GT (partialTicks, 95) << "most ticks repaint only a part";
    }
}

