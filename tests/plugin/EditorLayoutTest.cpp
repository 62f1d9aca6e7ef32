// The window's rectangle arithmetic at the design size, the limits and a
// half-way scale, without a window.
#include "editor/EditorLayout.h"

#include <gtest/gtest.h>

using velmora::editor::computeEditorLayout;
using velmora::editor::EditorLayout;
using velmora::editor::Rect;

namespace
{
// Rectangles are compared as text, so a failing check prints both rectangles in full.
std::string str (const Rect& r) { return r.toString().toStdString(); }

// Any label width serves the table; the lamp's x follows from it.
constexpr float kLabelWidth = 39.3f;
constexpr int kT = 40;
} // namespace

// At 1120 × 510 the scale is exactly 1, so every expected rectangle is in design units with no
// rounding.
TEST (EditorLayout, EveryRectangleAtTheDesignSize)
{
    const auto L = computeEditorLayout (1120, 510, kLabelWidth);
    EXPECT_EQ (L.scale, 1.0f);
    // P = kT + 24 = 64, the label's kT + 6 plus the lamp's 18; the lamp's expected x centres that
    // pair in the 146-wide row and steps past the label: 12 + 41 + 46 = 99.
    const int P = kT + 24;

    // Each entry pairs a computed rectangle with its expected x, y, width and height; the name is
    // printed when they differ.
    const std::vector<std::pair<const char*, std::pair<Rect, Rect>>> table {
        { "aboutZone", { L.aboutZone, { 6, 0, 170, 52 } } },
        { "updateBadge", { L.updateBadge, { 176, 16, 160, 20 } } },
        { "bypassButton", { L.bypassButton, { 1040, 14, 70, 24 } } },
        { "abButton", { L.abButton, { 982, 16, 40, 20 } } },
        { "presetStrip", { L.presetStrip, { 828, 16, 140, 20 } } },
        { "redoButton", { L.redoButton, { 794, 16, 20, 20 } } },
        { "undoButton", { L.undoButton, { 770, 16, 20, 20 } } },
        { "aboutOverlay", { L.aboutOverlay, { 0, 0, 1120, 510 } } },
        { "aboutCloseZone", { L.aboutCloseZone, { 0, 0, 1120, 510 } } },
        { "aboutCloseButton", { L.about.closeButton, { 704, 76, 34, 22 } } },
        { "siteLink", { L.siteLink, { 398, 214, 324, 22 } } },
        { "guideLink", { L.guideLink, { 398, 236, 324, 22 } } },
        { "mailLink", { L.mailLink, { 398, 258, 324, 22 } } },
        { "updateLink", { L.updateLink, { 398, 298, 324, 18 } } },
        { "logsLink", { L.logsLink, { 398, 344, 324, 20 } } },
        { "tooltipToggle", { L.tooltipToggle, { 398, 374, 324, 26 } } },
        { "inputGainSlider", { L.inputGainSlider, { 33, 150, 104, 104 } } },
        { "inputGainValueLabel", { L.inputGainValueLabel, { 12, 254, 146, 18 } } },
        { "ceilingSlider", { L.ceilingSlider, { 56, 306, 58, 58 } } },
        { "ceilingValueLabel", { L.ceilingValueLabel, { 12, 364, 146, 18 } } },
        { "truePeakRow", { L.truePeakRow, { 12, 390, 146, 18 } } },
        { "truePeakButton", { L.truePeakButton, { 12 + (146 - P) / 2 + kT + 6, 390, 18, 18 } } },
        { "attackSlider", { L.attackSlider, { 202, 138, 58, 58 } } },
        { "releaseSlider", { L.releaseSlider, { 291, 138, 58, 58 } } },
        { "autoReleaseButton", { L.autoReleaseButton, { 291, 217, 58, 22 } } },
        { "peakButton", { L.peakButton, { 204, 275, 54, 22 } } },
        { "rmsButton", { L.rmsButton, { 293, 275, 54, 22 } } },
        { "stereoLinkSlider", { L.stereoLinkSlider, { 202, 333, 58, 58 } } },
        { "msButton", { L.msButton, { 289, 349, 62, 26 } } },
        { "characterMixSlider", { L.characterMixSlider, { 412, 195, 100, 100 } } },
        { "characterButton", { L.characterButton, { 417, 315, 90, 26 } } },
        { "displayZone", { L.displayZone, { 573, 80, 332, 296 } } },
        { "integratedZone", { L.readoutCells[0], { 573, 377, 55, 37 } } },
        { "grZone", { L.readoutCells[1], { 628, 377, 55, 37 } } },
        { "maxGrZone", { L.readoutCells[2], { 683, 377, 55, 37 } } },
        { "truePeakStatZone", { L.readoutCells[3], { 738, 377, 55, 37 } } },
        { "psrZone", { L.readoutCells[4], { 793, 377, 55, 37 } } },
        { "lraZone", { L.readoutCells[5], { 848, 377, 57, 37 } } },
        { "gainMatchButton", { L.gainMatchButton, { 947, 380, 80, 22 } } },
        { "monoButton", { L.monoButton, { 1029, 380, 80, 22 } } },
        { "deltaButton", { L.deltaButton, { 947, 406, 80, 22 } } },
        { "resetButton", { L.resetButton, { 1029, 406, 80, 22 } } },
        { "outMeterZone", { L.outMeterZone, { 963, 98, 47, 268 } } },
        { "grMeterZone", { L.grMeterZone, { 1022, 98, 12, 268 } } },
        { "tpClipStripZone", { L.tpClipStripZone, { 1046, 98, 29, 7 } } },
        { "tpMeterZone", { L.tpMeterZone, { 1046, 105, 29, 261 } } },
        { "oversamplingBox", { L.oversamplingBox, { 50, 449, 70, 20 } } },
        { "lookaheadBox", { L.lookaheadBox, { 231, 449, 90, 20 } } },
        // Rows the painting draws its labels and values into.
        { "INPUT", { L.inputLabelRow, { 12, 72, 146, 14 } } },
        { "TRIM", { L.trimLabelRow, { 12, 136, 146, 14 } } },
        { "CEILING", { L.ceilingLabelRow, { 12, 292, 146, 14 } } },
        { "DYNAMICS", { L.dynamicsLabelRow, { 187, 72, 178, 14 } } },
        { "ATTACK", { L.attackLabelRow, { 187, 123, 89, 14 } } },
        { "RELEASE", { L.releaseLabelRow, { 276, 123, 89, 14 } } },
        { "attack value", { L.attackValueRow, { 187, 197, 89, 13 } } },
        { "release value", { L.releaseValueRow, { 276, 197, 89, 13 } } },
        { "DETECTION", { L.detectionLabelRow, { 187, 260, 178, 14 } } },
        { "LINK", { L.linkLabelRow, { 187, 318, 89, 14 } } },
        { "link value", { L.linkValueRow, { 187, 392, 89, 14 } } },
        { "CHARACTER", { L.characterLabelRow, { 394, 72, 136, 14 } } },
        { "CHARACTER MIX", { L.characterMixLabelRow, { 394, 177, 136, 14 } } },
        { "mix value", { L.mixValueRow, { 394, 295, 136, 14 } } },
    };
    for (const auto& [name, rects] : table)
        EXPECT_EQ (str (rects.first), str (rects.second)) << name;

    // The columns, the dividers between them and the centre display.
    const auto& z = L.zones;
    // Header 52, columns 390 and footer 68 add up to the full design height of 510.
    EXPECT_EQ (str (z.header), str ({ 0, 0, 1120, 52 }));
    EXPECT_EQ (str (z.footer), str ({ 0, 442, 1120, 68 }));
    EXPECT_EQ (str (z.inputColumn), str ({ 0, 52, 170, 390 }));
    EXPECT_EQ (str (z.dynamicsColumn), str ({ 171, 52, 210, 390 }));
    EXPECT_EQ (str (z.characterColumn), str ({ 382, 52, 160, 390 }));
    EXPECT_EQ (str (z.centreDisplay), str ({ 543, 52, 392, 390 }));
    EXPECT_EQ (str (z.meterColumn), str ({ 936, 52, 184, 390 }));
    // Each divider is one pixel wide at a column's right edge, and the next column starts one
    // pixel later: widths 170 + 210 + 160 + 392 + 184 plus four dividers give 1120.
    const std::array<int, 4> dividerX { 170, 381, 542, 935 };
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (str (z.dividers[i]), str ({ dividerX[i], 52, 1, 390 })) << i;

    // The card and its sixteen rows fill the content but for S(24).
    EXPECT_EQ (str (L.about.card), str ({ 370, 64, 380, 382 }));
    // At scale 1 the gap from the last of the sixteen rows down to the bottom of the content is
    // 24.
    EXPECT_EQ (L.about.content.getBottom() - L.about.rows[15].getBottom(), 24);
    // The TRUE PEAK label is kT + 6 = 46 wide here, the width the lamp's expected x above steps
    // past.
    EXPECT_EQ (L.truePeakLabel.getWidth(), kT + 6);
}

TEST (EditorLayout, SpotChecksAtOtherSizes)
{
    {
        // s = 1.25: half-way products round to the even integer.
        const auto L = computeEditorLayout (1400, 637, kLabelWidth);
        // x 6 × 1.25 = 7.5 rounds to the even 8 and width 170 × 1.25 = 212.5 to the even 212,
        // while the height stays 52 with the fixed header.
        EXPECT_EQ (str (L.aboutZone), str ({ 8, 0, 212, 52 }));
        // Width 160 × 1.25 = 200 and height 20 × 1.25 = 25 scale without a fraction.
        EXPECT_EQ (str (L.updateBadge), str ({ 220, 13, 200, 25 }));
        EXPECT_EQ (str (L.bypassButton), str ({ 1299, 11, 88, 30 }));
        // 398 × 1.25 = 497.5 rounds to the even 498; 324 × 1.25 = 405 is exact.
        for (const auto& link : { L.siteLink, L.guideLink, L.mailLink, L.updateLink, L.logsLink, L.tooltipToggle })
        {
            EXPECT_EQ (link.getX(), 498);
            EXPECT_EQ (link.getWidth(), 405);
        }
        // Design cells of 55 scale to 68.75 and become 69; the last, 57 wide at scale 1, gives
        // 71.25 and becomes 71.
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ (L.readoutCells[i].getWidth(), 69) << i;
        EXPECT_EQ (L.readoutCells[5].getWidth(), 71);
    }
    {
        // The smallest window: the TRUE PEAK row gets what is left, the lamp keeps its size.
        const auto L = computeEditorLayout (820, 373, kLabelWidth);
        EXPECT_EQ (L.truePeakRow.getY(), 298);
        EXPECT_EQ (L.truePeakRow.getHeight(), 7);
        EXPECT_EQ (L.truePeakButton.getY(), 295);
        // The lamp's 18 × 0.732 ≈ 13.2 becomes 13 in both directions, larger than the 7-pixel row
        // it sits in.
        EXPECT_EQ (L.truePeakButton.getWidth(), 13);
        EXPECT_EQ (L.truePeakButton.getHeight(), 13);
        EXPECT_EQ (L.oversamplingBox.getHeight(), 18);
        EXPECT_EQ (L.about.card.getWidth(), 278);
        EXPECT_EQ (L.about.card.getHeight(), 280);
        EXPECT_EQ (L.about.rows[15].getBottom() - L.about.content.getY(), 228);
        EXPECT_EQ (L.about.content.getHeight(), 248);
    }
    {
        // The largest window: fixed header and footer, wider columns.
        const auto L = computeEditorLayout (1600, 729, kLabelWidth);
        // At 1600 (scale ≈ 1.43) the header and footer keep their 52 and 68.
        EXPECT_EQ (L.zones.header.getHeight(), 52);
        EXPECT_EQ (L.zones.footer.getHeight(), 68);
        // 170 × 1.4286 ≈ 242.9 gives 243; likewise 210 gives 300, 160 gives 229 and 184 gives 263.
        EXPECT_EQ (L.zones.inputColumn.getWidth(), 243);
        EXPECT_EQ (L.zones.dynamicsColumn.getWidth(), 300);
        EXPECT_EQ (L.zones.characterColumn.getWidth(), 229);
        EXPECT_EQ (L.zones.meterColumn.getWidth(), 263);
        EXPECT_EQ (L.oversamplingBox.getHeight(), 29);
        EXPECT_EQ (L.lookaheadBox.getHeight(), 29);
    }
}

TEST (EditorLayout, CentreDisplayKeepsItsShareAndNothingGoesNegative)
{
    // Heights keep the design proportion by integer division; for example, 900 × 510 / 1120 = 409.
    for (int w : { 820, 900, 1120, 1333, 1600 })
    {
        const auto L = computeEditorLayout (w, w * 510 / 1120, kLabelWidth);
        // The four one-pixel dividers do not scale, so the centre's share is 396 × scale less
        // those 4 pixels; at scale 1 that is 392, as in the first test.
        EXPECT_NEAR (L.zones.centreDisplay.getWidth(), 396.0f * L.scale - 4.0f, 2.0f) << w;
    }

    // Narrower than the fixed dividers: the centre goes first, then later takes; no size is negative.
    for (int w : { 0, 1, 3, 200 })
    {
        const auto L = computeEditorLayout (w, 100, kLabelWidth);
        // Below 4 pixels the four dividers alone do not fit, so the centre display must be zero
        // wide.
        if (w < 4)
        {
            EXPECT_EQ (L.zones.centreDisplay.getWidth(), 0) << w;
        }
        // Covers rectangles carved from other rectangles (the display, the meters, a readout cell,
        // the About content, the TRUE PEAK row), since each inherits any shrinking of its parent.
        for (const auto& r : { L.zones.meterColumn, L.zones.characterColumn, L.displayZone, L.outMeterZone,
                               L.tpMeterZone, L.readoutCells[5], L.about.content, L.truePeakRow })
        {
            EXPECT_GE (r.getWidth(), 0) << w;
            EXPECT_GE (r.getHeight(), 0) << w;
        }
    }
}
