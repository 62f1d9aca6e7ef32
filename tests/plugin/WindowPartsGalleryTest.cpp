// The centre display (both views, a spike and the fade) and the about card
// (before and after a newer version is known) at the three window sizes: what
// a person would see go wrong there (a trace outside its area or at the wrong
// height, a fade that does not dim, a text cut short or off its row), and the
// pictures themselves in <build>/gallery/parts (VELMORA_PNG_DIR overrides it)
// for a person to look at. Off screen: needs no display.
#include "editor/AboutCard.h"
#include "editor/CentreDisplay.h"
#include "editor/EditorLayout.h"
#include "editor/PluginEditor.h"
#include "style/Fonts.h"
#include "GalleryPng.h"
#include "TextInk.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace velmora::editor;
using velmora::test::colourDifference;

void savePng (const juce::Image& image, const juce::String& name)
{
    velmora::test::savePng (image, velmora::test::galleryFolder ("parts"), name);
}

constexpr std::pair<int, int> kSizes[] { { 820, 373 }, { 1120, 510 }, { 1600, 729 } };

juce::String sizeName (int w, int h) { return juce::String (w) + "x" + juce::String (h); }

constexpr int kFreshSpikeAge = 20;

/** Programme-like levels, a full-scale spike kFreshSpikeAge entries ago and
    one half-way into the fade. */
PeakHistorySnapshot musicWithSpikes (int areaWidth)
{
    PeakHistorySnapshot h;
    h.writeIndex = 300;
    juce::Random random (4);
    for (size_t i = 0; i < h.entries.size(); ++i)
        h.entries[i] = 0.18f + 0.22f * std::abs (std::sin ((float) i * 0.05f)) + 0.12f * random.nextFloat();
    const auto setAge = [&h] (int age, float v)
    { h.entries[(size_t) ((h.writeIndex - 1 - age + 2048) % 1024)] = v; };
    setAge (kFreshSpikeAge, 1.0f);
    setAge (areaWidth - fadeWidth (areaWidth) / 2, 0.95f);
    return h;
}

/** The horizontal extent of the pixels in `area` that stand out from `ground`
    (text drawn on it), leaving out `except`; empty when there are none. */
juce::Range<int> inkIn (const juce::Image& image, const juce::Rectangle<int>& area, juce::Colour ground,
                        const juce::Rectangle<int>& except = {})
{
    int lo = std::numeric_limits<int>::max(), hi = std::numeric_limits<int>::min();
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (! except.contains (x, y) && colourDifference (image.getPixelAt (x, y), ground) > 90)
            {
                lo = std::min (lo, x);
                hi = std::max (hi, x + 1);
            }
    return lo <= hi ? juce::Range<int> (lo, hi) : juce::Range<int>();
}

/** A text drawn whole in its box, neither wider nor taller than it. */
void expectShownWhole (const juce::Image& image, const juce::String& text, const juce::Font& font,
                       const juce::Rectangle<int>& box, juce::Colour ground, const juce::Rectangle<int>& except = {})
{
    SCOPED_TRACE ("\"" + text + "\" in " + box.toString());
    velmora::test::expectTextWhole (text, font, box.getWidth(), inkIn (image, box, ground, except));
    EXPECT_LE (font.getHeight(), (float) box.getHeight()) << "taller than its box";
}
} // namespace

TEST (WindowPartsGallery, CentreDisplayInBothViews)
{
    for (auto [w, h] : kSizes)
    {
        SCOPED_TRACE (sizeName (w, h));
        const float s = scaleForWidth (w);
        const auto L = computeEditorLayout (w, h, 0.0f);
        const auto area = L.displayZone;
        const auto t = TraceGeometry::forArea (area);
        const auto music = musicWithSpikes (area.getWidth());

        for (auto [mode, colour, name] : { std::tuple { (int) waveView, VLMLookAndFeel::charClean, "wave" },
                                           std::tuple { (int) scopeView, VLMLookAndFeel::charWarm, "scope" } })
        {
            SCOPED_TRACE (name);
            const auto render = [&, mode = mode, colour = colour] (const PeakHistorySnapshot& history)
            {
                juce::Image image (juce::Image::ARGB, w, h, true);
                juce::Graphics g (image);
                g.fillAll (VLMLookAndFeel::surface);
                paintCentreDisplay (g, L.displayPanel, area, history, mode, colour, s);
                paintDust (g, w, h, s);
                return image;
            };
            const auto image = render (music), silent = render (PeakHistorySnapshot {});
            savePng (image.getClippedImage (L.zones.centreDisplay), juce::String ("centre-") + name + "-" + sizeName (w, h));

            // What the music changes lies inside the waveform area; in the
            // spike's columns its highest (and, in WAVE, lowest) changed
            // pixel is where a full-scale entry is drawn; the spike in the
            // fade shows, dimmer.
            int outside = 0, top = h, bottom = -1, fresh = 0, faded = 0;
            const int freshColumn = area.getRight() - 1 - kFreshSpikeAge;
            const int fadedColumn = area.getX() + fadeWidth (area.getWidth()) / 2 - 1;
            const auto aboveTheMusic = (int) (mode == waveView ? t.waveTop (0.6f) : t.scope (0.6f));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    const int d = colourDifference (image.getPixelAt (x, y), silent.getPixelAt (x, y));
                    if (d == 0)
                        continue;
                    outside += area.contains (x, y) ? 0 : 1;
                    if (std::abs (x - freshColumn) <= 1 && d > 60)
                    {
                        top = std::min (top, y);
                        bottom = std::max (bottom, y);
                    }
                    if (y < aboveTheMusic && ! viewTagBox (area, s).contains (x, y))
                    {
                        if (std::abs (x - freshColumn) <= 1)
                            fresh = std::max (fresh, d);
                        if (std::abs (x - fadedColumn) <= 1)
                            faded = std::max (faded, d);
                    }
                }
            EXPECT_EQ (outside, 0) << "trace pixels outside the waveform area";
            if (mode == waveView)
            {
                EXPECT_NEAR (top, t.waveTop (1.0f), 2.0f);
                EXPECT_NEAR (bottom, t.waveBottom (1.0f) - 1.0f, 2.0f);
            }
            else
            {
                EXPECT_NEAR (top, t.scope (1.0f), 2.0f);
            }
            EXPECT_GT (faded, 20) << "the spike in the fade is gone";
            EXPECT_LT (faded, fresh * 3 / 4) << "the spike in the fade is not dimmed";

            // The tag names the view, whole, in its box.
            expectShownWhole (silent, mode == waveView ? "WAVE" : "SCOPE", viewTagFont (s),
                              viewTagBox (area, s).reduced (scaled (4, s), 0), VLMLookAndFeel::bg);
        }
    }
}

TEST (WindowPartsGallery, AboutCard)
{
    NewProjectAudioProcessor processor;
    for (auto [w, h] : kSizes)
        for (const char* latest : { "", "1.2.0" })
        {
            SCOPED_TRACE (sizeName (w, h) + " " + latest);
            std::unique_ptr<NewProjectAudioProcessorEditor> editor (
                dynamic_cast<NewProjectAudioProcessorEditor*> (processor.createEditor()));
            editor->setSize (w, h);
            editor->latestVersion = latest;
            editor->aboutZone.onClick();
            const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
            savePng (image, "about-" + sizeName (w, h) + (juce::String (latest).isEmpty() ? "" : "-update"));

            const float s = scaleForWidth (w);
            const auto card = computeAboutCard (w, h);
            const auto surface = VLMLookAndFeel::surface;
            EXPECT_TRUE (editor->getLocalBounds().contains (card.card));

            // The card's controls lie on it; the CLOSE text (drawn without an
            // ellipsis) fits its button; the tooltip switch's text fits on
            // one line beside its tick box, as the framework lays it out.
            auto& close = editor->aboutCloseButton;
            for (auto* c : std::initializer_list<juce::Component*> { &close, &editor->siteLink, &editor->guideLink,
                                                                      &editor->mailLink, &editor->logsLink,
                                                                      &editor->updateLink, &editor->tooltipToggle })
            {
                if (c->isVisible())
                {
                    EXPECT_TRUE (card.card.contains (c->getBounds())) << c->getBounds().toString();
                }
            }
            EXPECT_LE (measureTextWidth (close.getLookAndFeel().getTextButtonFont (close, close.getHeight()), close.getButtonText()),
                       (float) close.getWidth());
            auto& toggle = editor->tooltipToggle;
            const auto toggleFont = std::min (15.0f, (float) toggle.getHeight() * 0.75f);
            EXPECT_LE (measureTextWidth (Fonts::get().regular (toggleFont), toggle.getButtonText()),
                       (float) (toggle.getWidth() - juce::roundToInt (toggleFont * 1.1f) - 12));

            // Every line whole in its row, centred on it.
            for (const auto& line : about::cardLines())
            {
                const auto row = card.rows[(size_t) line.row - 1];
                if (line.row == about::kVersionRow && editor->latestVersion.isNotEmpty())
                {
                    const auto pieces = about::versionRowTexts (editor->latestVersion);
                    float total = 0.0f;
                    for (const auto& piece : { pieces.current, pieces.separator, pieces.newer })
                        total += std::ceil (measureTextWidth (line.font (s), piece));
                    EXPECT_LE (total, (float) card.content.getWidth()) << "the version row with the newer version";
                    EXPECT_GE ((float) inkIn (image, row, surface).getLength(), total - 8.0f);
                    continue;
                }
                expectShownWhole (image, line.text, line.font (s), row, surface, close.getBounds());
                const auto ink = inkIn (image, row, surface, close.getBounds());
                EXPECT_NEAR (ink.getStart() + ink.getLength() / 2.0, row.getCentreX(), 2.0) << line.text;
            }
        }
}
