// The window's own drawing beneath its children (background, panels, header,
// column labels and values, read-out cells, meters, footer labels) and the
// Bypass veil over them. What stands still at a size is drawn once into
// images (WindowBackdrop.h); each pass lays them down and draws only what
// moves, area by area (RepaintRegions.h). Message thread only.
#include "editor/PluginEditor.h"

#include "editor/CentreDisplay.h"
#include "editor/EditorLayout.h"
#include "editor/EditorTexts.h"
#include "editor/ParameterAccess.h"
#include "editor/RepaintRegions.h"
#include "editor/WindowBackdrop.h"
#include "style/Fonts.h"

#include <cmath>

namespace
{
namespace ParamIds = velmora::ParamIds;
namespace meters = velmora::editor::meters;
using velmora::editor::Rect;
using velmora::editor::readChoiceIndex;
using velmora::editor::readRawValue;

// The final `true` lets JUCE shorten text that does not fit the box with an ellipsis.
void drawTextIn (juce::Graphics& g, const juce::String& text, const Rect& box, juce::Justification j)
{
    g.drawText (text, box.toFloat(), j, true);
}

/** A colour's alpha from a fraction, as the framework's withAlpha rounds it. */
juce::Colour withAlphaFraction (juce::Colour c, float a) { return c.withAlpha (juce::jlimit (0.0f, 1.0f, a)); }

/** A label as wide as its text plus 2, centred on the span [x1, x2) of a row. */
void drawSpanLabel (juce::Graphics& g, const juce::Font& font, const juce::String& text, int x1, int x2, const Rect& row)
{
    // The measured width is truncated before the 2 px are added: 27.6 becomes 27 + 2 = 29.
    const int w = (int) velmora::editor::measureTextWidth (font, text) + 2;
    // Integer centring inside the span: for x1 = 10, x2 = 50 and w = 22, x = 10 + (40 - 22) / 2 =
    // 19.
    const int x = x1 + ((x2 - x1) - w) / 2;
    drawTextIn (g, text, { x, row.getY(), w, row.getHeight() }, juce::Justification::centred);
}

/** Three rows of a hold or gain-reduction marker: faint, solid two, faint. */
void fillMarker (juce::Graphics& g, int x, int y, int w, juce::uint32 solid)
{
    // The solid colour is a full ARGB value from the caller; the faint rows reuse it at alpha
    // 0x47.
    const juce::Colour c (solid);
    g.setColour (c.withAlpha ((juce::uint8) 0x47));
    // The faint rows at y - 2 and y + 1 sit just outside the solid rows at y - 1 and y, so the
    // four rows do not overlap and their order does not matter.
    g.fillRect (x, y - 2, w, 1);
    g.fillRect (x, y + 1, w, 1);
    g.setColour (c);
    g.fillRect (x, y - 1, w, 2);
}
} // namespace


//==============================================================================
velmora::editor::PaintedValues NewProjectAudioProcessorEditor::readPaintedValues() const
{
    // Reads every value the painting shows once per pass, so all areas in one pass work from the
    // same parameter and atomic values. The live release time is rounded to whole milliseconds
    // here.
    const auto& apvts = audioProcessor.apvts;
    velmora::editor::PaintedValues v;
    v.bypassMode = readChoiceIndex (apvts, ParamIds::bypassMode);
    v.mono = audioProcessor.monoMonitor.load();
    v.msModeActive = audioProcessor.msModeActive.load();
    v.autoRelease = velmora::ParamConvert::isOn (readRawValue (apvts, ParamIds::autoRelease));
    v.attack = readRawValue (apvts, ParamIds::attack);
    v.release = readRawValue (apvts, ParamIds::release);
    v.liveReleaseMs = juce::roundToInt (audioProcessor.currentReleaseMs.load());
    v.stereoLink = readRawValue (apvts, ParamIds::stereoLink);
    v.characterMix = readRawValue (apvts, ParamIds::characterMix);
    v.ceiling = readRawValue (apvts, ParamIds::ceiling);
    return v;
}

// Returns the cached layout and live areas, recomputing them only when the window's width or
// height differs from the cached pair. The "TRUE PEAK" width is measured here in f8(), the small
// label font that the painting draws with, so the layout can size that row to the text.
const NewProjectAudioProcessorEditor::PaintGeometry& NewProjectAudioProcessorEditor::currentGeometry()
{
    using namespace velmora::editor;
    const int W = getWidth(), H = getHeight();
    if (geometry.width != W || geometry.height != H)
    {
        geometry.width = W;
        geometry.height = H;
        geometry.layout = computeEditorLayout (W, H, measureTextWidth (f8(), "TRUE PEAK"));
        geometry.areas = computeLiveAreas (geometry.layout);
    }
    return geometry;
}

void NewProjectAudioProcessorEditor::paint (juce::Graphics& g)
{
    using namespace velmora::editor;
    const int W = getWidth(), H = getHeight();
    const auto& geo = currentGeometry();
    const auto& L = geo.layout;
    // Sets the look-and-feel's scale before any drawing, because drawLEDMeter, drawScaleStrip and
    // drawTruePeakChannel read lnf.scale rather than the layout.
    lnf.scale = L.scale;
    const auto v = readPaintedValues();

    // Each live area: its still picture, what moves in it, then the dust,
    // always clipped to the area, so that a repaint of only this area puts
    // down the same pixels as a whole repaint.
    const auto paintLive = [&] (bool fromBackdrop)
    {
        for (size_t i = 0; i < geo.areas.size(); ++i)
        {
            // Areas outside the region being repainted are skipped whole; the saved state below
            // restores the clip at the end of each iteration.
            if (! g.clipRegionIntersects (geo.areas[i]))
                continue;
            juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (geo.areas[i]);
            // The waveform area gets no underlay here; paintLiveArea hands that area's underlay
            // image to the waveform renderer instead.
            if (fromBackdrop && i != waveformArea) // the waveform's picture holds its still pixels
                backdrop.drawUnder (g, i);
            paintLiveArea (g, (LiveArea) i, L, v, fromBackdrop);
            if (fromBackdrop)
                backdrop.drawDustOver (g, i);
        }
    };

    // The cached images are used only when the context maps them one to one onto device pixels.
    if (WindowBackdrop::drawsUntransformed (g))
    {
        // The backdrop is rebuilt only when the size changes, from paintStillParts and the live
        // areas it must keep separate.
        if (! backdrop.isFor (W, H))
            backdrop.rebuild (W, H, L.scale, { geo.areas.begin(), geo.areas.end() },
                              [&] (juce::Graphics& still) { paintStillParts (still, L); });
        {
            // Live areas are laid down whole below: the still image only around them.
            juce::Graphics::ScopedSaveState saved (g);
            // Excludes every live area so that the still image is drawn only around them;
            // paintLive then lays down each area's own picture, so no pixel is drawn twice.
            for (const auto& area : geo.areas)
                g.excludeClipRegion (area);
            backdrop.drawStill (g);
        }
        paintLive (true);
    }
    else
    {
        // A scaled context (a dense display, a scaled snapshot): the images
        // would not match its pixels, so everything is drawn as it stands.
        paintStillParts (g, L);
        paintLive (false);
        paintDust (g, W, H, L.scale);
    }
}

void NewProjectAudioProcessorEditor::paintOverChildren (juce::Graphics& g)
{
    // Only bypass mode index 1 veils the window; it lays black at alpha 0x8C over the children
    // too, since this runs after they paint.
    if (readChoiceIndex (audioProcessor.apvts, ParamIds::bypassMode) == 1)
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x8C));
        g.fillRect (0, 0, getWidth(), getHeight());
    }
}

//==============================================================================
void NewProjectAudioProcessorEditor::paintStillParts (juce::Graphics& g, const velmora::editor::EditorLayout& L)
{
    using namespace velmora::editor;
    const auto& z = L.zones;
    // The height is summed from the zones, so the still parts depend on the layout alone and not
    // on the component's current size.
    const int W = z.header.getWidth(), H = z.header.getHeight() + z.body.getHeight() + z.footer.getHeight();
    const float s = L.scale;
    const auto S = [s] (int k) { return scaled (k, s); };
    const int headerH = z.header.getHeight(), bodyH = z.body.getHeight();

    // Background, outline, header and footer rules.
    g.fillAll (VLMLookAndFeel::bg);
    g.setColour (VLMLookAndFeel::border);
    // The half-pixel inset centres the 1 px outline on pixel rows, and std::max keeps the size
    // from going negative on an empty window; the corner radius follows the scale.
    g.drawRoundedRectangle (0.5f, 0.5f, (float) std::max (W - 1, 0), (float) std::max (H - 1, 0), 5.0f * s, 1.0f);
    // Two rules: one at the header's bottom edge and one at the top of the footer.
    g.drawLine (0.0f, (float) headerH, (float) W, (float) headerH, 1.0f);
    g.drawLine (0.0f, (float) (headerH + bodyH), (float) W, (float) (headerH + bodyH), 1.0f);

    // Panels over the full body height, and the footer.
    g.setColour (VLMLookAndFeel::surface);
    for (const auto& panel : { z.inputColumn, z.dynamicsColumn, z.characterColumn, z.centreDisplay, z.meterColumn,
                               z.footer })
        g.fillRect (panel);

    // Glow: the ellipse ends before the gradient (radius r * sqrt 2) has faded out.
    {
        juce::Graphics::ScopedSaveState unclipped (g);
        // The centre display's panel is filled opaque over it: the glow is not
        // drawn where the panel covers every pixel (clear of its rounded corners).
        g.excludeClipRegion (L.displayPanel.reduced ((int) std::ceil (6.0f * s) + 1));
        // At the design width of 1120 the glow is centred at x = 828.8 with radius 380.8.
        const float cx = 0.74f * (float) W, cy = (float) headerH + 0.30f * (float) bodyH, r = 0.34f * (float) W;
        juce::ColourGradient glow (VLMLookAndFeel::raised.withAlpha ((juce::uint8) 0x4C), cx, cy,
                                   VLMLookAndFeel::bg.withAlpha ((juce::uint8) 0x00), cx + r, cy + r, true);
        glow.addColour (0.55, VLMLookAndFeel::raised.withAlpha ((juce::uint8) 0x1F));
        g.setGradientFill (glow);
        g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
    }

    g.setColour (VLMLookAndFeel::border);
    // The dividers are drawn only when the body has height, each one pixel wide from the header's
    // bottom edge down through the body.
    if (bodyH > 0)
        for (const auto& divider : z.dividers)
            g.fillRect (divider.getX(), headerH, 1, bodyH);

    // Header: logo at the logo's own aspect ratio, whatever the image's size; title.
    const int hc = headerH / 2;
    const auto& logo = Fonts::get().logoImage;
    if (logo.isValid())
    {
        // The box height follows the header and the width follows from the fixed ratio: a 52 px
        // header gives h = 28.6 and w ≈ 113; the whole image is scaled into that box.
        const float h = 0.55f * (float) headerH, w = h * 3.9494948f;
        g.setOpacity (1.0f);
        g.drawImage (logo, (int) (18.0f * s), (int) ((float) hc - h / 2.0f), (int) w, (int) h, 0, 0,
                     logo.getWidth(), logo.getHeight());
    }
    else
    {
        g.setColour (VLMLookAndFeel::muted);
        g.setFont (Fonts::get().medium (18.0f * s));
        drawTextIn (g, "QUILLMAR AUDIO", { S (18), 0, S (220), headerH }, juce::Justification::centredLeft);
    }
    g.setColour (VLMLookAndFeel::text);
    // The title size is a fixed 24, unlike the fallback logo text, which follows the scale.
    g.setFont (Fonts::get().medium (24.0f).withExtraKerningFactor (0.08f));
    drawTextIn (g, "VELMORA.", { 0, 0, W, headerH }, juce::Justification::centred);

    // Column labels.
    {
        const auto centred = juce::Justification::centred;
        g.setColour (VLMLookAndFeel::text);
        g.setFont (f10());
        drawTextIn (g, "INPUT", L.inputLabelRow, centred);
        drawTextIn (g, "DYNAMICS", L.dynamicsLabelRow, centred);
        drawTextIn (g, "CHARACTER", L.characterLabelRow, centred);

        g.setFont (f8());
        drawTextIn (g, "TRIM", L.trimLabelRow, centred);
        drawTextIn (g, "CEILING", L.ceilingLabelRow, centred);
        drawTextIn (g, "ATTACK", L.attackLabelRow, centred);
        drawTextIn (g, "RELEASE", L.releaseLabelRow, centred);
        drawTextIn (g, "DETECTION", L.detectionLabelRow, centred);
        drawTextIn (g, "LINK", L.linkLabelRow, centred);
        drawTextIn (g, "CHARACTER MIX", L.characterMixLabelRow, centred);
        const auto& pair = L.truePeakPair;
        // The TRUE PEAK label is left-aligned in a box one pixel wider than the measured text,
        // capped at the pair's width.
        drawTextIn (g, "TRUE PEAK",
                    { pair.getX(), L.truePeakRow.getY(), std::min (L.truePeakTextWidth + 1, pair.getWidth()),
                      L.truePeakRow.getHeight() },
                    juce::Justification::centredLeft);
    }

    paintDisplayPanel (g, L.displayPanel, s);

    // Read-out strip: the separator, the cells' dividers and labels.
    {
        const auto& panel = L.displayPanel;
        g.setColour (VLMLookAndFeel::border);
        // The separator is inset 14 design pixels from each side of the panel and is skipped when
        // that leaves no width.
        const int left = panel.getX() + S (14), right = panel.getRight() - S (14);
        if (right > left)
            g.fillRect (left, L.readoutStrip.getY(), right - left, 1);

        static const char* const labels[] { "INTEGRATED", "GR", "MAX GR", "TRUE PEAK", "PSR", "LRA" };
        for (size_t i = 0; i < L.readoutCells.size(); ++i)
        {
            const auto& cell = L.readoutCells[i];
            // The first cell has no left divider, and zero-height cells get none.
            if (i > 0 && cell.getHeight() > 0)
            {
                g.setColour (VLMLookAndFeel::border);
                g.fillRect (cell.getX(), cell.getY(), 1, cell.getHeight());
            }
            const auto inner = cell.reduced (S (3), S (4));
            g.setColour (VLMLookAndFeel::text);
            g.setFont (f8());
            // The label takes at most the top S(10) of the cell's inner box; paintLiveArea
            // computes the same label height and draws the value beneath it.
            drawTextIn (g, labels[i], inner.withHeight (std::min (S (10), inner.getHeight())),
                        juce::Justification::centred);
        }
    }

    // Meter column: group labels and units, both scales, the true-peak tags.
    {
        // The meter group is recomputed from the meter area and scale; each label and its unit
        // share one span, so the units sit under the labels.
        const auto m = meters::computeMeterGroup (L.meterArea, s);
        const int x0 = m.x0, a = m.a, b = m.b, c = m.c;
        const auto font = f8();
        g.setFont (font);
        g.setColour (VLMLookAndFeel::text);
        drawSpanLabel (g, font, "OUTPUT", x0 + b, x0 + b + a + 2 * c, m.labelRow);
        drawSpanLabel (g, font, "GR", m.gr.getX(), m.gr.getRight(), m.labelRow);
        drawSpanLabel (g, font, "TRUE PEAK", x0 + b + a + 5 * c, x0 + b + 2 * a + 7 * c, m.labelRow);
        // Units are drawn at alpha 0xC7, slightly dimmer than the labels.
        g.setColour (VLMLookAndFeel::text.withAlpha ((juce::uint8) 0xC7));
        drawSpanLabel (g, font, "dBFS", x0 + b, x0 + b + a + 2 * c, m.unitRow);
        drawSpanLabel (g, font, "dB", m.gr.getX(), m.gr.getRight(), m.unitRow);
        drawSpanLabel (g, font, "dBTP", x0 + b + a + 5 * c, x0 + b + 2 * a + 7 * c, m.unitRow);

        // The left strip's marks are right-aligned and the right strip's are left-aligned;
        // drawScaleStrip shifts each by 3 scaled pixels.
        drawScaleStrip (g, m.leftScale, false);
        drawScaleStrip (g, m.rightScale, true);

        g.setColour (VLMLookAndFeel::text);
        g.setFont (font);
        drawTextIn (g, "L", meters::channelTagBox (m.tpL, m, s), juce::Justification::centred);
        drawTextIn (g, "R", meters::channelTagBox (m.tpR, m, s), juce::Justification::centred);
    }

    // Footer labels keep their 12 px height at every size.
    {
        // The choice-box height never falls below kMinChoiceBoxHeight. At scale 1, fh = 20 and the
        // labels start 31 px below the footer's top edge.
        const int fh = std::max (S (20), kMinChoiceBoxHeight);
        const int y = headerH + bodyH + 11 + fh;
        g.setColour (VLMLookAndFeel::text);
        g.setFont (f8());
        drawTextIn (g, "OVERSAMPLING", { 0, y, S (170), 12 }, juce::Justification::centred);
        // LOOKAHEAD starts one pixel past OVERSAMPLING's S(170) width.
        drawTextIn (g, "LOOKAHEAD", { S (170) + 1, y, S (210), 12 }, juce::Justification::centred);
    }
}

void NewProjectAudioProcessorEditor::paintLiveArea (juce::Graphics& g, velmora::editor::LiveArea area,
                                                    const velmora::editor::EditorLayout& L,
                                                    const velmora::editor::PaintedValues& v, bool fromImages)
{
    using namespace velmora::editor;
    const auto& z = L.zones;
    const int W = z.header.getWidth(), headerH = z.header.getHeight();
    const float s = L.scale;
    const auto centred = juce::Justification::centred;
    // The meter group is rebuilt on each call, so every meter case draws from the same layout as
    // paintStillParts.
    const auto m = meters::computeMeterGroup (L.meterArea, s);
    const auto& d = meterDisplay;

    // The six read-out areas are consecutive values from firstReadoutArea; the offset indexes both
    // the cells and the value texts.
    if (area >= firstReadoutArea && area < firstReadoutArea + 6)
    {
        const size_t i = area - firstReadoutArea;
        const auto& cell = L.readoutCells[i];
        const auto inner = cell.reduced (scaled (3, s), scaled (4, s));
        const int labelH = std::min (scaled (10, s), inner.getHeight());
        g.setColour (VLMLookAndFeel::text);
        g.setFont (Fonts::get().medium (11.0f * s));
        // The value fills the cell below the label band, inset one pixel on each side so it clears
        // the cell's divider.
        drawTextIn (g, readoutValueTexts (meterDisplay)[i],
                    { cell.getX() + 1, inner.getY() + labelH, std::max (cell.getWidth() - 2, 0),
                      inner.getHeight() - labelH },
                    centred);
        return;
    }

    switch (area)
    {
        case statusTextArea:
        case statusDotArea:
        {
            const auto status = monitoringStatusText (v.bypassMode, v.mono);
            // With no status text, neither the text area nor the dot area draws anything.
            if (status.isEmpty())
                break;
            if (area == statusDotArea)
            {
                // The dot pulses while the text stays steady.
                g.setColour (statusDotColour (meterDisplay.pulsePhase));
                g.fillEllipse (statusDotBounds (W, headerH, s));
                break;
            }
            g.setColour (VLMLookAndFeel::clipR);
            g.setFont (f8());
            drawTextIn (g, status, statusTextBounds (W, headerH, s), juce::Justification::centredRight);
            break;
        }

        case updateNoticeArea:
            // Nothing is drawn until a latest version is known. The text is at full alpha while
            // the badge is hovered or pressed, and at 0xD1 otherwise.
            if (latestVersion.isNotEmpty())
            {
                const bool lit = updateBadge.getState() != juce::Button::buttonNormal;
                g.setColour (kUpdatePink.withAlpha ((juce::uint8) (lit ? 0xFF : 0xD1)));
                g.setFont (Fonts::get().medium (11.0f * s));
                drawTextIn (g, "UPDATE AVAILABLE", L.updateBadge, centred);
            }
            break;

        case dynamicsValuesArea:
        {
            const auto values = valueTexts (v);
            g.setFont (f10());
            g.setColour (VLMLookAndFeel::text);
            drawTextIn (g, values.attack, L.attackValueRow, centred);
            // The release value turns to the accent colour while auto release is on.
            g.setColour (v.autoRelease ? VLMLookAndFeel::accent : VLMLookAndFeel::text);
            drawTextIn (g, values.release, L.releaseValueRow, centred);
            break;
        }

        case linkValueArea:
        case mixValueArea:
        {
            const auto values = valueTexts (v);
            g.setFont (f10());
            g.setColour (VLMLookAndFeel::text);
            if (area == linkValueArea)
                drawTextIn (g, values.link, L.linkValueRow, centred);
            else
                drawTextIn (g, values.mix, L.mixValueRow, centred);
            break;
        }

        case waveformArea:
        {
            // The peak history is read afresh on every paint of this area.
            const auto history = PeakHistorySnapshot::read (audioProcessor);
            if (fromImages)
            {
                g.setOpacity (1.0f);
                // The renderer composites the history over this area's backdrop underlay, which
                // paint did not lay down itself, and the result is drawn at the display zone's
                // origin.
                g.drawImageAt (waveform.update (backdrop.under (waveformArea), history, displayMode,
                                                lnf.characterColour, s),
                               L.displayZone.getX(), L.displayZone.getY());
            }
            else
                paintWaveformArea (g, L.displayZone, history, displayMode, lnf.characterColour, s);
            break;
        }

        case outputLArea: drawLEDMeter (g, m.outL, d.outLevelL, d.outHoldL); break;
        case outputRArea: drawLEDMeter (g, m.outR, d.outLevelR, d.outHoldR); break;
        case gainReductionArea: drawGainReductionBar (g, m.gr, d.grLevel, d.grMarker); break;
        case truePeakLArea: drawTruePeakChannel (g, m.tpL, d.tpLevelL, d.clipLitL, d.tpHoldL); break;
        case truePeakRArea: drawTruePeakChannel (g, m.tpR, d.tpLevelR, d.clipLitR, d.tpHoldR); break;

        // The output tags read M and S in mid/side mode, and L and R otherwise.
        case outputTagsArea:
            g.setColour (VLMLookAndFeel::text);
            g.setFont (f8());
            drawTextIn (g, v.msModeActive ? "M" : "L", meters::channelTagBox (m.outL, m, s), centred);
            drawTextIn (g, v.msModeActive ? "S" : "R", meters::channelTagBox (m.outR, m, s), centred);
            break;

        // Read-out areas return earlier, so these cases draw nothing.
        case firstReadoutArea:
        case kLiveAreaCount:
            break;
    }
}

//==============================================================================
void NewProjectAudioProcessorEditor::drawLEDMeter (juce::Graphics& g, juce::Rectangle<int> area, float level,
                                                   float hold) const
{
    // Segments step 3 px upward from bar.bottom, each 2 px tall with a 1 px gap; segment 0 covers
    // rows bottom - 3 and bottom - 2.
    const auto bar = meters::ledBarGeometry (area, lnf.scale);
    const int lit = meters::litSegments (bar.n, level);
    for (int i = 0; i < bar.n; ++i)
    {
        // Lit segments take the colour for their index out of bar.n; the rest are drawn dim.
        g.setColour (i < lit ? meters::outputSegmentColour (i, bar.n) : VLMLookAndFeel::mDim);
        g.fillRect (area.getX(), bar.bottom - 3 * (i + 1), area.getWidth(), 2);
    }
    // Hold is counted from 1: k = 1 lands on segment 0's rows, and 0 draws no hold.
    if (const int k = meters::holdSegment (bar.n, hold); k > 0)
    {
        g.setColour (juce::Colours::white);
        g.fillRect (area.getX(), bar.bottom - 3 * k, area.getWidth(), 2);
    }
}

void NewProjectAudioProcessorEditor::drawScaleStrip (juce::Graphics& g, juce::Rectangle<int> area, bool rightSide) const
{
    const float s = lnf.scale;
    const auto scale = meters::scaleGeometry (area, s);
    g.setColour (VLMLookAndFeel::text);
    g.setFont (f8());
    // Each mark pairs its text with a fraction of the scale's height, from 1 at the top down to 0
    // at the bottom.
    static const std::pair<const char*, float> marks[] { { "0", 1.0f },    { "-3", 0.9375f }, { "-6", 0.875f },
                                                         { "-12", 0.75f }, { "-24", 0.5f },   { "-48", 0.0f } };
    for (const auto& [text, fraction] : marks)
    {
        const int cy = meters::scaleLabelCentreY (scale.bottom, scale.n, fraction);
        // Each label box is 10 scaled pixels tall, centred on its mark and nudged 3 scaled pixels
        // away from the bars on either side.
        const juce::Rectangle<float> box ((float) area.getX() + (rightSide ? 3.0f : -3.0f) * s, (float) cy - 5.0f * s,
                                          (float) area.getWidth(), 10.0f * s);
        g.drawText (text, box, rightSide ? juce::Justification::centredLeft : juce::Justification::centredRight, true);
    }
}

void NewProjectAudioProcessorEditor::drawGainReductionBar (juce::Graphics& g, juce::Rectangle<int> area, float level,
                                                          float marker) const
{
    // Gain reduction fills from the top, 0 to -20 dB.
    const auto bar = meters::ledBarGeometry (area, lnf.scale);
    // Unlike the output meter, segment i sits at bar.top + 3i, so lit segments grow downward.
    const int lit = meters::grLitSegments (bar.n, level);
    for (int i = 0; i < bar.n; ++i)
    {
        // The colour depends on the segment's place within the lit count, not within the whole
        // bar.
        g.setColour (i < lit ? meters::grSegmentColour (i, lit) : VLMLookAndFeel::mDim);
        g.fillRect (area.getX(), bar.top + 3 * i, area.getWidth(), 2);
    }
    // The marker is drawn only when grMarkerY returns a position.
    if (const auto y = meters::grMarkerY (bar.top, bar.usable, marker))
        fillMarker (g, area.getX(), *y, area.getWidth(), 0xFFFF6666u);
}

juce::Colour NewProjectAudioProcessorEditor::statusDotColour (float pulsePhase)
{
    // The pulse alpha is clamped to [0, 1] before it is applied to the clip red.
    return withAlphaFraction (VLMLookAndFeel::clipR, velmora::editor::statusDotAlpha (pulsePhase));
}

void NewProjectAudioProcessorEditor::drawTruePeakChannel (juce::Graphics& g, juce::Rectangle<int> area, float level,
                                                          bool clipLit, float hold) const
{
    const float s = lnf.scale;
    auto below = area;
    // The lamp takes the top 7 scaled pixels, or the whole area if it is shorter, and the bar uses
    // what remains below it.
    const auto lamp = below.removeFromTop (std::min (velmora::editor::scaled (7, s), area.getHeight()));

    // The clip lamp: a core and, while lit, a pulsing glow over it.
    const auto circle = [&] (int d)
    {
        // Centres a d-sized circle in the lamp using integer division: a 9 px wide lamp at x = 100
        // with d = 6 gives x = 101.
        return juce::Rectangle<float> ((float) (lamp.getX() + (lamp.getWidth() - d) / 2),
                                       (float) (lamp.getY() + (lamp.getHeight() - d) / 2), (float) d, (float) d);
    };
    const int lamp6 = velmora::editor::scaled (6, s), lamp10 = velmora::editor::scaled (10, s);
    if (clipLit)
    {
        // d swings between 0.2 and 1.0, so the core's alpha runs from 0.88 to 1 and the glow's
        // from 0.036 to 0.18.
        const float d = 0.6f + 0.4f * std::sin (juce::MathConstants<float>::twoPi * meterDisplay.pulsePhase);
        g.setColour (withAlphaFraction (VLMLookAndFeel::clipR, 0.85f + 0.15f * d));
        g.fillEllipse (circle (lamp6));
        g.setColour (withAlphaFraction (VLMLookAndFeel::clipR, 0.18f * d));
        // The wider glow is drawn after the core, over it.
        g.fillEllipse (circle (lamp10));
    }
    else
    {
        // While unlit, only the core is drawn, in the panel's surface colour, with no glow.
        g.setColour (VLMLookAndFeel::surface);
        g.fillEllipse (circle (lamp6));
    }

    const auto bar = meters::truePeakBarGeometry (below, s);
    const int lit = meters::litSegments (bar.n, level);
    for (int i = 0; i < bar.n; ++i)
    {
        g.setColour (i < lit ? meters::truePeakSegmentColour (i, bar.n) : VLMLookAndFeel::mDim);
        g.fillRect (below.getX(), bar.bottom - 3 * (i + 1), below.getWidth(), 2);
    }
    // The ceiling is read from the parameters on each call, not from the values snapshot.
    const float ceiling = readRawValue (audioProcessor.apvts, ParamIds::ceiling);
    // The ceiling line is one pixel tall at alpha 0x57 and is drawn only when ceilingLineY returns
    // a position.
    if (const auto y = meters::ceilingLineY (bar.bottom, bar.n, ceiling))
    {
        g.setColour (VLMLookAndFeel::text.withAlpha ((juce::uint8) 0x57));
        g.fillRect (below.getX(), *y, below.getWidth(), 1);
    }
    // The hold marker is drawn only when a position is returned, in the same four-row pattern as
    // the gain-reduction marker but in blue.
    if (const auto y = meters::truePeakHoldY (bar.bottom, bar.usable, hold))
        fillMarker (g, below.getX(), *y, below.getWidth(), 0xFF88CCFFu);
}
