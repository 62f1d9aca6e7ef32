// The window's own drawing beneath its children (background, panels, header,
// column labels and values, read-out cells, meters, footer labels) and the
// Bypass veil over them. Message thread only; keeps no state between passes.
#include "editor/PluginEditor.h"

#include "editor/CentreDisplay.h"
#include "editor/EditorLayout.h"
#include "editor/EditorTexts.h"
#include "editor/ParameterAccess.h"
#include "style/Fonts.h"

#include <cmath>

namespace
{
namespace ParamIds = velmora::ParamIds;
namespace meters = velmora::editor::meters;
using velmora::editor::Rect;
using velmora::editor::readChoiceIndex;
using velmora::editor::readRawValue;

void drawTextIn (juce::Graphics& g, const juce::String& text, const Rect& box, juce::Justification j)
{
    g.drawText (text, box.toFloat(), j, true);
}

/** A colour's alpha from a fraction, as the framework's withAlpha rounds it. */
juce::Colour withAlphaFraction (juce::Colour c, float a) { return c.withAlpha (juce::jlimit (0.0f, 1.0f, a)); }

/** A label as wide as its text plus 2, centred on the span [x1, x2) of a row. */
void drawSpanLabel (juce::Graphics& g, const juce::Font& font, const juce::String& text, int x1, int x2, const Rect& row)
{
    const int w = (int) velmora::editor::measureTextWidth (font, text) + 2;
    const int x = x1 + ((x2 - x1) - w) / 2;
    drawTextIn (g, text, { x, row.getY(), w, row.getHeight() }, juce::Justification::centred);
}

/** Three rows of a hold or gain-reduction marker: faint, solid two, faint. */
void fillMarker (juce::Graphics& g, int x, int y, int w, juce::uint32 solid)
{
    const juce::Colour c (solid);
    g.setColour (c.withAlpha ((juce::uint8) 0x47));
    g.fillRect (x, y - 2, w, 1);
    g.fillRect (x, y + 1, w, 1);
    g.setColour (c);
    g.fillRect (x, y - 1, w, 2);
}
} // namespace


//==============================================================================
velmora::editor::PaintedValues NewProjectAudioProcessorEditor::readPaintedValues() const
{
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

void NewProjectAudioProcessorEditor::paint (juce::Graphics& g)
{
    using namespace velmora::editor;
    const int W = getWidth(), H = getHeight();
    const float s = scaleForWidth (W);
    lnf.scale = s;
    const auto L = computeEditorLayout (W, H, measureTextWidth (f8(), "TRUE PEAK"));
    const auto& z = L.zones;
    const auto S = [s] (int k) { return scaled (k, s); };
    const int headerH = z.header.getHeight(), bodyH = z.body.getHeight();
    const auto v = readPaintedValues();

    // Background, outline, header and footer rules.
    g.fillAll (VLMLookAndFeel::bg);
    g.setColour (VLMLookAndFeel::border);
    g.drawRoundedRectangle (0.5f, 0.5f, (float) std::max (W - 1, 0), (float) std::max (H - 1, 0), 5.0f * s, 1.0f);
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
        const float cx = 0.74f * (float) W, cy = (float) headerH + 0.30f * (float) bodyH, r = 0.34f * (float) W;
        juce::ColourGradient glow (VLMLookAndFeel::raised.withAlpha ((juce::uint8) 0x4C), cx, cy,
                                   VLMLookAndFeel::bg.withAlpha ((juce::uint8) 0x00), cx + r, cy + r, true);
        glow.addColour (0.55, VLMLookAndFeel::raised.withAlpha ((juce::uint8) 0x1F));
        g.setGradientFill (glow);
        g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
    }

    g.setColour (VLMLookAndFeel::border);
    if (bodyH > 0)
        for (const auto& divider : z.dividers)
            g.fillRect (divider.getX(), headerH, 1, bodyH);

    paintHeader (g, L, v);

    // Column labels and values.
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
        drawTextIn (g, "TRUE PEAK",
                    { pair.getX(), L.truePeakRow.getY(), std::min (L.truePeakTextWidth + 1, pair.getWidth()),
                      L.truePeakRow.getHeight() },
                    juce::Justification::centredLeft);

        const auto values = valueTexts (v);
        g.setFont (f10());
        drawTextIn (g, values.attack, L.attackValueRow, centred);
        drawTextIn (g, values.link, L.linkValueRow, centred);
        drawTextIn (g, values.mix, L.mixValueRow, centred);
        g.setColour (v.autoRelease ? VLMLookAndFeel::accent : VLMLookAndFeel::text);
        drawTextIn (g, values.release, L.releaseValueRow, centred);
    }

    // A repaint of the meters or the header leaves the display alone: no
    // copy of the history, no paths.
    if (g.clipRegionIntersects (L.displayPanel))
        paintCentreDisplay (g, L.displayPanel, L.displayZone, PeakHistorySnapshot::read (audioProcessor), displayMode,
                            lnf.characterColour, s);
    paintReadoutStrip (g, L);
    paintMeters (g, L, v);

    // Footer labels keep their 12 px height at every size.
    {
        const int fh = std::max (S (20), kMinChoiceBoxHeight);
        const int y = headerH + bodyH + 11 + fh;
        g.setColour (VLMLookAndFeel::text);
        g.setFont (f8());
        drawTextIn (g, "OVERSAMPLING", { 0, y, S (170), 12 }, juce::Justification::centred);
        drawTextIn (g, "LOOKAHEAD", { S (170) + 1, y, S (210), 12 }, juce::Justification::centred);
    }

    paintDust (g, W, H, s);
}

void NewProjectAudioProcessorEditor::paintOverChildren (juce::Graphics& g)
{
    if (readChoiceIndex (audioProcessor.apvts, ParamIds::bypassMode) == 1)
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x8C));
        g.fillRect (0, 0, getWidth(), getHeight());
    }
}

//==============================================================================
void NewProjectAudioProcessorEditor::paintHeader (juce::Graphics& g, const velmora::editor::EditorLayout& L,
                                                  const velmora::editor::PaintedValues& v)
{
    using namespace velmora::editor;
    const int W = getWidth(), headerH = L.zones.header.getHeight(), hc = headerH / 2;
    const float s = L.scale;
    const auto S = [s] (int k) { return scaled (k, s); };

    // Logo at the logo's own aspect ratio, whatever the image's size.
    const auto& logo = Fonts::get().logoImage;
    if (logo.isValid())
    {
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
    g.setFont (Fonts::get().medium (24.0f).withExtraKerningFactor (0.08f));
    drawTextIn (g, "VELMORA.", { 0, 0, W, headerH }, juce::Justification::centred);

    const auto status = monitoringStatusText (v.bypassMode, v.mono);
    if (status.isNotEmpty())
    {
        // The dot pulses while the text stays steady.
        g.setColour (withAlphaFraction (VLMLookAndFeel::clipR, statusDotAlpha (meterDisplay.pulsePhase)));
        g.fillEllipse (statusDotBounds (W, headerH, s));
        g.setColour (VLMLookAndFeel::clipR);
        g.setFont (f8());
        drawTextIn (g, status, statusTextBounds (W, headerH, s), juce::Justification::centredRight);
    }

    if (latestVersion.isNotEmpty())
    {
        const bool lit = updateBadge.getState() != juce::Button::buttonNormal;
        g.setColour (kUpdatePink.withAlpha ((juce::uint8) (lit ? 0xFF : 0xD1)));
        g.setFont (Fonts::get().medium (11.0f * s));
        drawTextIn (g, "UPDATE AVAILABLE", updateBadge.getBounds(), juce::Justification::centred);
    }
}

void NewProjectAudioProcessorEditor::paintReadoutStrip (juce::Graphics& g, const velmora::editor::EditorLayout& L)
{
    using namespace velmora::editor;
    const float s = L.scale;
    const auto S = [s] (int k) { return scaled (k, s); };

    const auto& panel = L.displayPanel;
    g.setColour (VLMLookAndFeel::border);
    const int left = panel.getX() + S (14), right = panel.getRight() - S (14);
    if (right > left)
        g.fillRect (left, L.readoutStrip.getY(), right - left, 1);

    static const char* const labels[] { "INTEGRATED", "GR", "MAX GR", "TRUE PEAK", "PSR", "LRA" };
    const auto values = readoutValueTexts (meterDisplay);
    const auto valueFont = Fonts::get().medium (11.0f * s);
    for (size_t i = 0; i < L.readoutCells.size(); ++i)
    {
        const auto& cell = L.readoutCells[i];
        if (i > 0 && cell.getHeight() > 0)
        {
            g.setColour (VLMLookAndFeel::border);
            g.fillRect (cell.getX(), cell.getY(), 1, cell.getHeight());
        }
        const auto inner = cell.reduced (S (3), S (4));
        const int labelH = std::min (S (10), inner.getHeight());
        g.setColour (VLMLookAndFeel::text);
        g.setFont (f8());
        drawTextIn (g, labels[i], inner.withHeight (labelH), juce::Justification::centred);
        g.setFont (valueFont);
        drawTextIn (g, values[i],
                    { cell.getX() + 1, inner.getY() + labelH, std::max (cell.getWidth() - 2, 0), inner.getHeight() - labelH },
                    juce::Justification::centred);
    }
}

//==============================================================================
void NewProjectAudioProcessorEditor::paintMeters (juce::Graphics& g, const velmora::editor::EditorLayout& L,
                                                  const velmora::editor::PaintedValues& v)
{
    const float s = L.scale;
    const auto m = meters::computeMeterGroup (L.meterArea, s);
    const int x0 = m.x0, a = m.a, b = m.b, c = m.c;
    const auto font = f8();
    g.setFont (font);

    g.setColour (VLMLookAndFeel::text);
    drawSpanLabel (g, font, "OUTPUT", x0 + b, x0 + b + a + 2 * c, m.labelRow);
    drawSpanLabel (g, font, "GR", m.gr.getX(), m.gr.getRight(), m.labelRow);
    drawSpanLabel (g, font, "TRUE PEAK", x0 + b + a + 5 * c, x0 + b + 2 * a + 7 * c, m.labelRow);
    g.setColour (VLMLookAndFeel::text.withAlpha ((juce::uint8) 0xC7));
    drawSpanLabel (g, font, "dBFS", x0 + b, x0 + b + a + 2 * c, m.unitRow);
    drawSpanLabel (g, font, "dB", m.gr.getX(), m.gr.getRight(), m.unitRow);
    drawSpanLabel (g, font, "dBTP", x0 + b + a + 5 * c, x0 + b + 2 * a + 7 * c, m.unitRow);

    const auto& d = meterDisplay;
    drawScaleStrip (g, m.leftScale, false);
    drawLEDMeter (g, m.outL, d.outLevelL, d.outHoldL);
    drawLEDMeter (g, m.outR, d.outLevelR, d.outHoldR);

    // Gain reduction fills from the top, 0 to -20 dB.
    {
        const auto& area = m.gr;
        const auto bar = meters::ledBarGeometry (area, s);
        const int lit = meters::grLitSegments (bar.n, d.grLevel);
        for (int i = 0; i < bar.n; ++i)
        {
            g.setColour (i < lit ? meters::grSegmentColour (i, lit) : VLMLookAndFeel::mDim);
            g.fillRect (area.getX(), bar.top + 3 * i, area.getWidth(), 2);
        }
        if (const auto y = meters::grMarkerY (bar.top, bar.usable, d.grMarker))
            fillMarker (g, area.getX(), *y, area.getWidth(), 0xFFFF6666u);
    }

    drawTruePeakMeter (g, m.tpL, m.tpR, d.tpLevelL, d.tpLevelR, d.clipLitL, d.clipLitR, d.tpHoldL, d.tpHoldR);
    drawScaleStrip (g, m.rightScale, true);

    g.setColour (VLMLookAndFeel::text);
    g.setFont (font);
    const auto tag = [&] (const Rect& bar, const char* text)
    { drawTextIn (g, text, meters::channelTagBox (bar, m, s), juce::Justification::centred); };
    tag (m.outL, v.msModeActive ? "M" : "L");
    tag (m.outR, v.msModeActive ? "S" : "R");
    tag (m.tpL, "L");
    tag (m.tpR, "R");
}

void NewProjectAudioProcessorEditor::drawLEDMeter (juce::Graphics& g, juce::Rectangle<int> area, float level,
                                                   float hold) const
{
    const auto bar = meters::ledBarGeometry (area, lnf.scale);
    const int lit = meters::litSegments (bar.n, level);
    for (int i = 0; i < bar.n; ++i)
    {
        g.setColour (i < lit ? meters::outputSegmentColour (i, bar.n) : VLMLookAndFeel::mDim);
        g.fillRect (area.getX(), bar.bottom - 3 * (i + 1), area.getWidth(), 2);
    }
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
    static const std::pair<const char*, float> marks[] { { "0", 1.0f },    { "-3", 0.9375f }, { "-6", 0.875f },
                                                         { "-12", 0.75f }, { "-24", 0.5f },   { "-48", 0.0f } };
    for (const auto& [text, fraction] : marks)
    {
        const int cy = meters::scaleLabelCentreY (scale.bottom, scale.n, fraction);
        const juce::Rectangle<float> box ((float) area.getX() + (rightSide ? 3.0f : -3.0f) * s, (float) cy - 5.0f * s,
                                          (float) area.getWidth(), 10.0f * s);
        g.drawText (text, box, rightSide ? juce::Justification::centredLeft : juce::Justification::centredRight, true);
    }
}

void NewProjectAudioProcessorEditor::drawTruePeakMeter (juce::Graphics& g, juce::Rectangle<int> areaL,
                                                        juce::Rectangle<int> areaR, float levelL, float levelR,
                                                        bool clipL, bool clipR, float holdL, float holdR) const
{
    const float s = lnf.scale;
    const int lamp6 = velmora::editor::scaled (6, s), lamp10 = velmora::editor::scaled (10, s);
    const float ceiling = readRawValue (audioProcessor.apvts, ParamIds::ceiling);

    const auto drawLamp = [&] (const Rect& lampArea, bool lit)
    {
        const auto circle = [&] (int d)
        {
            return juce::Rectangle<float> ((float) (lampArea.getX() + (lampArea.getWidth() - d) / 2),
                                           (float) (lampArea.getY() + (lampArea.getHeight() - d) / 2), (float) d,
                                           (float) d);
        };
        if (lit)
        {
            const float d = 0.6f + 0.4f * std::sin (juce::MathConstants<float>::twoPi * meterDisplay.pulsePhase);
            g.setColour (withAlphaFraction (VLMLookAndFeel::clipR, 0.85f + 0.15f * d));
            g.fillEllipse (circle (lamp6));
            g.setColour (withAlphaFraction (VLMLookAndFeel::clipR, 0.18f * d));
            g.fillEllipse (circle (lamp10));
        }
        else
        {
            g.setColour (VLMLookAndFeel::surface);
            g.fillEllipse (circle (lamp6));
        }
    };

    const auto drawBar = [&] (const Rect& area, float level, float hold)
    {
        const auto bar = meters::truePeakBarGeometry (area, s);
        const int lit = meters::litSegments (bar.n, level);
        for (int i = 0; i < bar.n; ++i)
        {
            g.setColour (i < lit ? meters::truePeakSegmentColour (i, bar.n) : VLMLookAndFeel::mDim);
            g.fillRect (area.getX(), bar.bottom - 3 * (i + 1), area.getWidth(), 2);
        }
        if (const auto y = meters::ceilingLineY (bar.bottom, bar.n, ceiling))
        {
            g.setColour (VLMLookAndFeel::text.withAlpha ((juce::uint8) 0x57));
            g.fillRect (area.getX(), *y, area.getWidth(), 1);
        }
        if (const auto y = meters::truePeakHoldY (bar.bottom, bar.usable, hold))
            fillMarker (g, area.getX(), *y, area.getWidth(), 0xFF88CCFFu);
    };

    Rect restL = areaL, restR = areaR;
    const auto lampL = restL.removeFromTop (std::min (velmora::editor::scaled (7, s), areaL.getHeight()));
    const auto lampR = restR.removeFromTop (std::min (velmora::editor::scaled (7, s), areaR.getHeight()));
    drawLamp (lampL, clipL);
    drawLamp (lampR, clipR);
    drawBar (restL, levelL, holdL);
    drawBar (restR, levelR, holdR);
}
