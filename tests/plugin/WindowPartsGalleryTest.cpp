// Renders the centre display (both views, a spike and the fade) and the about
// card (before and after a newer version is known) at the three window sizes,
// into <build>/gallery/parts (VELMORA_PNG_DIR overrides it), for a person to
// look at. Off screen: needs no display.
#include "editor/CentreDisplay.h"
#include "editor/EditorLayout.h"
#include "editor/PluginEditor.h"
#include "GalleryPng.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
void savePng (const juce::Image& image, const juce::String& name)
{
    velmora::test::savePng (image, velmora::test::galleryFolder ("parts"), name);
}

constexpr std::pair<int, int> kSizes[] { { 820, 373 }, { 1120, 510 }, { 1600, 729 } };

juce::String sizeName (int w, int h) { return juce::String (w) + "x" + juce::String (h); }

/** Programme-like levels, a loud spike 20 entries ago and one half-way into the fade. */
velmora::editor::PeakHistorySnapshot musicWithSpikes (int areaWidth)
{
    velmora::editor::PeakHistorySnapshot h;
    h.writeIndex = 300;
    juce::Random random (4);
    for (size_t i = 0; i < h.entries.size(); ++i)
        h.entries[i] = 0.18f + 0.22f * std::abs (std::sin ((float) i * 0.05f)) + 0.12f * random.nextFloat();
    const auto setAge = [&h] (int age, float v)
    { h.entries[(size_t) ((h.writeIndex - 1 - age + 2048) % 1024)] = v; };
    setAge (20, 1.0f);
    setAge (areaWidth - velmora::editor::fadeWidth (areaWidth) / 2, 0.95f);
    return h;
}
} // namespace

TEST (WindowPartsGallery, CentreDisplayInBothViews)
{
    using namespace velmora::editor;
    for (auto [w, h] : kSizes)
    {
        const auto L = computeEditorLayout (w, h, 0.0f);
        const auto history = musicWithSpikes (L.displayZone.getWidth());
        for (auto [mode, colour, name] : { std::tuple { (int) waveView, VLMLookAndFeel::charClean, "wave" },
                                           std::tuple { (int) scopeView, VLMLookAndFeel::charWarm, "scope" } })
        {
            juce::Image image (juce::Image::ARGB, w, h, true);
            {
                juce::Graphics g (image);
                g.fillAll (VLMLookAndFeel::surface);
                paintCentreDisplay (g, L.displayPanel, L.displayZone, history, mode, colour, scaleForWidth (w));
                paintDust (g, w, h, scaleForWidth (w));
            }
            savePng (image.getClippedImage (L.zones.centreDisplay), juce::String ("centre-") + name + "-" + sizeName (w, h));
        }
    }
}

TEST (WindowPartsGallery, AboutCard)
{
    NewProjectAudioProcessor processor;
    for (auto [w, h] : kSizes)
        for (const char* latest : { "", "1.2.0" })
        {
            std::unique_ptr<NewProjectAudioProcessorEditor> editor (
                dynamic_cast<NewProjectAudioProcessorEditor*> (processor.createEditor()));
            editor->setSize (w, h);
            editor->latestVersion = latest;
            editor->aboutZone.onClick();
            const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
            savePng (image, "about-" + sizeName (w, h) + (juce::String (latest).isEmpty() ? "" : "-update"));
        }
}
