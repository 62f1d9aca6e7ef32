// The window's rectangle arithmetic (pure, any thread) and the editor's
// `resized`, which applies it to the children on the message thread.
#include "editor/EditorLayout.h"

#include "editor/PluginEditor.h"

#include <cmath>

namespace velmora::editor
{
namespace
{
/** Design lengths at one scale; a take that is only skipped discards its piece. */
struct Scaler
{
    // The scale passed to `scaled` for every design length, fixed for the Scaler's life so that
    // one layout uses a single scale throughout.
    float s;
    int operator() (int k) const noexcept { return scaled (k, s); }
};

// Removes each length from the top of `r` in turn and discards the pieces. Each length is scaled
// on its own by the caller, so two S(10) gaps are two separately scaled gaps rather than one
// S(20).
void skipTop (Rect& r, std::initializer_list<int> lengths) noexcept
{
    for (int n : lengths)
        r.removeFromTop (n);
}

/** The left half (width / 2) and the right half (the remainder) of a row. */
std::pair<Rect, Rect> halves (Rect row) noexcept
{
    // For an odd width the right half gets the extra pixel: a row 117 wide splits into 58 on the
    // left and 59 on the right.
    auto left = row.removeFromLeft (row.getWidth() / 2);
    return { left, row };
}

// Nothing here limits the box to r's size: a w or h larger than r's gives a box that reaches past
// r on both sides.
Rect centredIn (const Rect& r, int w, int h) noexcept { return r.withSizeKeepingCentre (w, h); }
} // namespace

WindowZones computeWindowZones (int width, int height) noexcept
{
    // The scale depends on the width alone, so a change in height never resizes anything drawn at
    // scale.
    const Scaler S { scaleForWidth (width) };
    WindowZones z;
    Rect rest (0, 0, width, height);
    // Header and footer heights are not passed through S, so they keep the same pixel height at
    // every scale.
    z.header = rest.removeFromTop (kHeaderHeight);
    z.footer = rest.removeFromBottom (kFooterHeight);
    z.body = rest;

    Rect body = z.body;
    // Columns are taken from the left with one-pixel dividers between them, and the meter column
    // is taken from the right. The centre display keeps whatever width is left over.
    z.inputColumn = body.removeFromLeft (S (170));
    z.dividers[0] = body.removeFromLeft (1);
    z.dynamicsColumn = body.removeFromLeft (S (210));
    z.dividers[1] = body.removeFromLeft (1);
    z.characterColumn = body.removeFromLeft (S (160));
    z.dividers[2] = body.removeFromLeft (1);
    z.meterColumn = body.removeFromRight (S (184));
    z.dividers[3] = body.removeFromRight (1);
    z.centreDisplay = body;
    return z;
}

AboutCardLayout computeAboutCard (int width, int height) noexcept
{
    const Scaler S { scaleForWidth (width) };
    AboutCardLayout a;
    const int cx = width / 2, cy = height / 2;
    // The card is centred on the window's middle: in a window 1000 wide, cx is 500 and the card's
    // left edge is 500 - S(380)/2.
    a.card = { cx - S (380) / 2, cy - S (382) / 2, S (380), S (382) };
    // The close button sits S(12) in from the card's top right corner and is S(34) by S(22).
    a.closeButton = { a.card.getRight() - S (12) - S (34), a.card.getY() + S (12), S (34), S (22) };
    a.content = a.card.reduced (S (28), S (22));

    // The rows are taken top to bottom in this order. At design lengths they sum to 314, and the
    // content is 382 - 2 * 22 = 338 high, which leaves 24 below the last row.
    static constexpr std::array<int, 16> rowHeights { 32, 22, 14, 14, 24, 22, 22, 22, 22, 18, 18, 14, 14, 20, 10, 26 };
    Rect rest = a.content;
    for (size_t i = 0; i < rowHeights.size(); ++i)
        a.rows[i] = rest.removeFromTop (S (rowHeights[i]));
    return a;
}

float measureTextWidth (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    // Whitespace is included in the bounding box of all glyphs, so leading or trailing spaces add
    // to the width.
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

EditorLayout computeEditorLayout (int width, int height, float truePeakTextWidth) noexcept
{
    EditorLayout L;
    L.scale = scaleForWidth (width);
    const Scaler S { L.scale };
    L.zones = computeWindowZones (width, height);
    const auto& z = L.zones;

    // Header: title area, badge slot, and the right group filled from the right.
    {
        // The header is inset S(6) at each end. The about zone and badge slot are taken from the
        // left, and the right group is taken from the right.
        Rect header = z.header.reduced (S (6), 0);
        L.aboutZone = header.removeFromLeft (S (170));
        L.badgeSlot = header.removeFromLeft (S (160));
        L.updateBadge = centredIn (L.badgeSlot, S (160), S (20));
        L.rightGroup = header.removeFromRight (S (344));

        Rect group = L.rightGroup;
        // The group is filled from its right edge. The design widths 78+14+40+14+140+14+20+4+20
        // sum to exactly 344, so at design lengths the undo slot ends on the group's left edge.
        L.bypassButton = centredIn (group.removeFromRight (S (78)), S (70), S (24));
        group.removeFromRight (S (14));
        L.abButton = centredIn (group.removeFromRight (S (40)), S (40), S (20));
        group.removeFromRight (S (14));
        L.presetStrip = centredIn (group.removeFromRight (S (140)), S (140), S (20));
        group.removeFromRight (S (14));
        L.redoButton = centredIn (group.removeFromRight (S (20)), S (20), S (20));
        group.removeFromRight (S (4));
        L.undoButton = centredIn (group.removeFromRight (S (20)), S (20), S (20));
    }

    // About card: the overlay shares the editor's coordinates.
    L.aboutOverlay = L.aboutCloseZone = { 0, 0, width, height };
    L.about = computeAboutCard (width, height);
    // The links use card rows 6, 7, 8, 10 and 13, and the tooltip toggle uses the last row, 15.
    // Any change to rowHeights must keep these indices pointing at the intended rows.
    L.siteLink = L.about.rows[6];
    L.guideLink = L.about.rows[7];
    L.mailLink = L.about.rows[8];
    L.updateLink = L.about.rows[10];
    L.logsLink = L.about.rows[13];
    L.tooltipToggle = L.about.rows[15];

    // Input column.
    {
        Rect col = z.inputColumn.reduced (S (12), 0);
        // These are read before any rows are taken, so the true-peak pair can be centred over the
        // column's whole inner width.
        const int innerX = col.getX(), innerW = col.getWidth();
        col.removeFromTop (S (20));
        L.inputLabelRow = col.removeFromTop (S (14));
        col.removeFromTop (S (50));
        L.trimLabelRow = col.removeFromTop (S (14));
        L.inputGainSlider = centredIn (col.removeFromTop (S (104)), S (104), S (104));
        L.inputGainValueLabel = col.removeFromTop (S (18));
        skipTop (col, { S (10), S (10) });
        L.ceilingLabelRow = col.removeFromTop (S (14));
        L.ceilingSlider = centredIn (col.removeFromTop (S (58)), S (58), S (58));
        L.ceilingValueLabel = col.removeFromTop (S (18));
        col.removeFromTop (S (8));
        L.truePeakRow = col.removeFromTop (S (18));

        // The label and the lamp are centred as a pair.
        const int T = (int) std::ceil (truePeakTextWidth);
        L.truePeakTextWidth = T;
        const int P = juce::roundToInt ((float) T + (float) S (6) + (float) S (18));
        Rect pair (innerX + (innerW - P) / 2, L.truePeakRow.getY(), P, L.truePeakRow.getHeight());
        L.truePeakPair = pair;
        // The label box takes the text width plus the gap, and the lamp is centred in the S(18)
        // that remains.
        L.truePeakLabel = pair.removeFromLeft (std::min (P, T + S (6)));
        L.truePeakButton = centredIn (pair, S (18), S (18));
    }

    // Dynamics column: left and right halves of every row.
    {
        Rect col = z.dynamicsColumn.reduced (S (16), 0);
        col.removeFromTop (S (20));
        L.dynamicsLabelRow = col.removeFromTop (S (14));
        col.removeFromTop (S (37));
        std::tie (L.attackLabelRow, L.releaseLabelRow) = halves (col.removeFromTop (S (14)));
        auto [attackCell, releaseCell] = halves (col.removeFromTop (S (60)));
        L.attackSlider = centredIn (attackCell, S (58), S (58));
        L.releaseSlider = centredIn (releaseCell, S (58), S (58));
        std::tie (L.attackValueRow, L.releaseValueRow) = halves (col.removeFromTop (S (13)));
        col.removeFromTop (S (6));
        // The auto-release button sits only in the right half, under the release control.
        L.autoReleaseButton = centredIn (halves (col.removeFromTop (S (24))).second, S (58), S (22));
        col.removeFromTop (S (10));
        col.removeFromTop (S (10));
        L.detectionLabelRow = col.removeFromTop (S (14));
        auto [peakCell, rmsCell] = halves (col.removeFromTop (S (24)));
        L.peakButton = centredIn (peakCell, S (54), S (22));
        L.rmsButton = centredIn (rmsCell, S (54), S (22));
        skipTop (col, { S (10), S (10) });
        // The link label and value use the left half, above the link slider; the right half of
        // those rows stays empty.
        L.linkLabelRow = halves (col.removeFromTop (S (14))).first;
        auto [linkCell, msCell] = halves (col.removeFromTop (S (60)));
        L.stereoLinkSlider = centredIn (linkCell, S (58), S (58));
        L.msButton = centredIn (msCell, S (62), S (26));
        L.linkValueRow = halves (col.removeFromTop (S (14))).first;
    }

    // Character column.
    {
        Rect col = z.characterColumn.reduced (S (12), 0);
        col.removeFromTop (S (20));
        L.characterLabelRow = col.removeFromTop (S (14));
        col.removeFromTop (S (91));
        L.characterMixLabelRow = col.removeFromTop (S (14));
        col.removeFromTop (S (4));
        L.characterMixSlider = centredIn (col.removeFromTop (S (100)), S (100), S (100));
        L.mixValueRow = col.removeFromTop (S (14));
        col.removeFromTop (S (6));
        L.characterButton = centredIn (col.removeFromTop (S (26)), S (90), S (26));
    }

    // Centre display: waveform area above the six read-out cells.
    {
        // The panel is inset S(14) on every side of the centre display, and the content is inset a
        // further S(16) horizontally and S(14) vertically.
        L.displayPanel = z.centreDisplay.reduced (S (14), S (14));
        L.displayContent = L.displayPanel.reduced (S (16), S (14));
        Rect content = L.displayContent;
        L.readoutStrip = content.removeFromBottom (S (38));
        L.displayZone = content;
        Rect strip = L.readoutStrip;
        // The strip's top pixel row is skipped, so the cells start one scaled pixel below the
        // waveform zone.
        strip.removeFromTop (S (1));
        // The first five cells get width / 6 rounded down, and the last gets the remainder. For a
        // strip 400 wide, five cells are 66 each and the last is 70.
        const int cellW = strip.getWidth() / 6;
        for (size_t i = 0; i < 5; ++i)
            L.readoutCells[i] = strip.removeFromLeft (cellW);
        L.readoutCells[5] = strip;
    }

    // Meter column: the button block below, the meters above.
    {
        Rect col = z.meterColumn.reduced (S (10), S (10));
        // The block holds two S(22) rows and an S(4) gap, which is 48 of its 52 design pixels, so
        // S(4) stays empty at the bottom.
        L.buttonBlock = col.removeFromBottom (S (52));
        L.meterArea = col;

        Rect block = L.buttonBlock;
        const auto buttonRow = [&] (Rect row, Rect& left, Rect& right)
        {
            auto [l, r] = halves (row);
            // Because halves gives any odd pixel to the right, sizing both boxes from the left
            // half keeps them equal.
            const int w = l.getWidth() - S (2); // both boxes take the left half's width
            left = centredIn (l, w, S (22));
            right = centredIn (r, w, S (22));
        };
        buttonRow (block.removeFromTop (S (22)), L.gainMatchButton, L.monoButton);
        block.removeFromTop (S (4));
        buttonRow (block.removeFromTop (S (22)), L.deltaButton, L.resetButton);

        Rect M = L.meterArea;
        skipTop (M, { S (22), S (14) });
        M = M.withTrimmedBottom (S (14));
        L.meterBars = M;
        // Centred as if the group were S(18) wider, leaving that room on the right.
        const int g = std::max (0, (M.getWidth() - (7 * S (12) + 2 * S (5) + 2 * S (18))) / 2);
        Rect row = M;
        row.removeFromLeft (g);
        // The output meters take S(18)+S(5)+2*S(12), then come a S(12) gap and the S(12)
        // gain-reduction zone.
        L.outMeterZone = row.removeFromLeft (S (18) + S (5) + 2 * S (12));
        row.removeFromLeft (S (12));
        L.grMeterZone = row.removeFromLeft (S (12));
        // The true-peak column begins one further S(12) gap after the gain-reduction zone. Its x
        // is capped at M's right edge, and its width is capped to the room left and never
        // negative.
        const int tpX = M.getX() + std::min (M.getWidth(), g + S (18) + S (5) + 5 * S (12));
        const int tpW = std::min (std::max (0, M.getRight() - tpX), S (5) + 2 * S (12));
        L.truePeakColumn = { tpX, M.getY(), tpW, M.getHeight() };
        Rect tp = L.truePeakColumn;
        // The clip strip is the top S(7), capped at M's height; the true-peak meter takes the
        // rest.
        L.tpClipStripZone = tp.removeFromTop (std::min (M.getHeight(), S (7)));
        L.tpMeterZone = tp;
    }

    // Footer: the choice boxes centred on the full input and dynamics columns.
    {
        // The row is positioned from the header and body heights plus an unscaled offset rather
        // than from the footer rectangle itself.
        const int y = z.header.getHeight() + z.body.getHeight() + kFooterRowOffset;
        // The height never drops below kMinChoiceBoxHeight, however small the scale.
        const int h = std::max (kMinChoiceBoxHeight, S (20));
        const auto centredOn = [&] (const Rect& column, int w)
        { return Rect (column.getX() + (column.getWidth() - w) / 2, y, w, h); };
        L.oversamplingBox = centredOn (z.inputColumn, S (70));
        L.lookaheadBox = centredOn (z.dynamicsColumn, S (90));
    }
    return L;
}
} // namespace velmora::editor

//==============================================================================
void NewProjectAudioProcessorEditor::resized()
{
    if (keepProportions())
        return;   // laid out at the size kept
    using namespace velmora::editor;
    // The look and feel gets the same width-derived scale as the layout, so controls draw at the
    // size they are laid out for.
    lnf.scale = scaleForWidth (getWidth());
    // The label is measured in the f8 font, so the true-peak pair is sized to the text as it is
    // drawn.
    const auto L = computeEditorLayout (getWidth(), getHeight(), measureTextWidth (f8(), "TRUE PEAK"));

    aboutZone.setBounds (L.aboutZone);
    updateBadge.setBounds (L.updateBadge);
    bypassButton.setBounds (L.bypassButton);
    abButton.setBounds (L.abButton);
    presetStrip.setBounds (L.presetStrip);
    redoButton.setBounds (L.redoButton);
    undoButton.setBounds (L.undoButton);

    aboutOverlay.setBounds (L.aboutOverlay);
    aboutCloseZone.setBounds (L.aboutCloseZone);
    aboutCloseButton.setBounds (L.about.closeButton);
    siteLink.setBounds (L.siteLink);
    guideLink.setBounds (L.guideLink);
    mailLink.setBounds (L.mailLink);
    updateLink.setBounds (L.updateLink);
    logsLink.setBounds (L.logsLink);
    tooltipToggle.setBounds (L.tooltipToggle);

    inputGainSlider.setBounds (L.inputGainSlider);
    inputGainValueLabel.setBounds (L.inputGainValueLabel);
    ceilingSlider.setBounds (L.ceilingSlider);
    ceilingValueLabel.setBounds (L.ceilingValueLabel);
    truePeakButton.setBounds (L.truePeakButton);

    attackSlider.setBounds (L.attackSlider);
    releaseSlider.setBounds (L.releaseSlider);
    autoReleaseButton.setBounds (L.autoReleaseButton);
    peakButton.setBounds (L.peakButton);
    rmsButton.setBounds (L.rmsButton);
    stereoLinkSlider.setBounds (L.stereoLinkSlider);
    msButton.setBounds (L.msButton);

    characterMixSlider.setBounds (L.characterMixSlider);
    characterButton.setBounds (L.characterButton);

    displayZone.setBounds (L.displayZone);
    // The order must match the readout cells from left to right: integrated, GR, max GR, true
    // peak, PSR, LRA.
    juce::TextButton* const cellZones[] { &integratedZone, &grZone, &maxGrZone, &truePeakStatZone, &psrZone, &lraZone };
    for (size_t i = 0; i < L.readoutCells.size(); ++i)
        cellZones[i]->setBounds (L.readoutCells[i]);

    gainMatchButton.setBounds (L.gainMatchButton);
    monoButton.setBounds (L.monoButton);
    deltaButton.setBounds (L.deltaButton);
    resetButton.setBounds (L.resetButton);
    outMeterZone.setBounds (L.outMeterZone);
    grMeterZone.setBounds (L.grMeterZone);
    tpClipStripZone.setBounds (L.tpClipStripZone);
    tpMeterZone.setBounds (L.tpMeterZone);

    oversamplingBox.setBounds (L.oversamplingBox);
    lookaheadBox.setBounds (L.lookaheadBox);
}
