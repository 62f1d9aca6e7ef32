// The whole window drawn at its smallest, design and largest sizes, at rest,
// with its controls engaged and while a loud programme plays: every text a
// control or a read-out cell shows fits its place and is drawn whole, neither
// cut off nor shortened to an ellipsis. Off screen: needs no display.
#include "ProcessorTestUtils.h"
#include "TextInk.h"
#include "WindowInMotion.h"
#include "editor/EditorLayout.h"
#include "editor/EditorTexts.h"
#include "style/Fonts.h"

#include <gtest/gtest.h>

using velmora::test::differingColumns;
using velmora::test::expectTextWhole;
using velmora::test::setRaw;
using velmora::test::textInk;
using namespace velmora::editor;

namespace
{
constexpr std::pair<int, int> kSizes[] { { 820, 373 }, { 1120, 510 }, { 1600, 729 } };

/** Every visible text button of the window drawn with the look-and-feel's
    text font (the lamp, the arrows, the A/B letters and the bypass plate
    draw their own), and every visible label (the knobs' values, the choice
    boxes' texts), outside the preset strip, which has tests of its own. */
void expectControlTextsWhole (NewProjectAudioProcessorEditor& e)
{
    const juce::StringArray ownDrawing { "truePeakLamp", "undoArrow", "redoArrow", "abToggle", "headerBypass" };
    std::function<void (juce::Component&)> visit = [&] (juce::Component& c)
    {
        if (&c == &e.presetStrip || ! c.isVisible())
            return;
        if (auto* b = dynamic_cast<juce::TextButton*> (&c); b != nullptr && b->getButtonText().isNotEmpty()
                                                             && ! ownDrawing.contains (b->getComponentID()))
        {
            SCOPED_TRACE (b->getComponentID());
            const auto text = b->getButtonText();
            expectTextWhole (text, b->getLookAndFeel().getTextButtonFont (*b, b->getHeight()), b->getWidth(),
                         textInk (*b, text, [b] (const juce::String& t) { b->setButtonText (t); }));
        }
        if (auto* l = dynamic_cast<juce::Label*> (&c); l != nullptr && l->getText().isNotEmpty())
        {
            const auto text = l->getText();
            expectTextWhole (text, l->getLookAndFeel().getLabelFont (*l), l->getBorderSize().subtractedFrom (l->getLocalBounds()).getWidth(),
                         textInk (*l, text, [l] (const juce::String& t) { l->setText (t, juce::dontSendNotification); }));
        }
        for (auto* child : c.getChildren())
            visit (*child);
    };
    for (auto* child : e.getChildren())
        visit (*child);
}

/** The read-out cells' labels and values, painted by the window itself. */
void expectReadOutsWhole (NewProjectAudioProcessorEditor& e)
{
    const float s = scaleForWidth (e.getWidth());
    const auto L = computeEditorLayout (e.getWidth(), e.getHeight(), measureTextWidth (e.f8(), "TRUE PEAK"));
    const auto image = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);

    // The same window without the texts: the read-out strip of a window
    // whose cells are empty is what the panel shows under them.
    juce::Image blank (juce::Image::ARGB, e.getWidth(), e.getHeight(), true);
    {
        juce::Graphics g (blank);
        g.fillAll (VLMLookAndFeel::bg);
    }
    const juce::String labels[] { "INTEGRATED", "GR", "MAX GR", "TRUE PEAK", "PSR", "LRA" };
    const auto values = readoutValueTexts (e.meterDisplay);
    for (size_t i = 0; i < 6; ++i)
    {
        const auto& cell = L.readoutCells[i];
        const auto inner = cell.reduced (scaled (3, s), scaled (4, s));
        const int labelH = std::min (scaled (10, s), inner.getHeight());
        const auto labelBox = inner.withHeight (labelH);
        const juce::Rectangle<int> valueBox (cell.getX() + 1, inner.getY() + labelH, std::max (cell.getWidth() - 2, 0),
                                             inner.getHeight() - labelH);
        SCOPED_TRACE (labels[i]);
        expectTextWhole (labels[i], e.f8(), labelBox.getWidth(), differingColumns (image, blank, labelBox));
        expectTextWhole (values[i], Fonts::get().medium (11.0f * s), valueBox.getWidth(), differingColumns (image, blank, valueBox));
    }
}
} // namespace

TEST (WindowTexts, WholeAtTheThreeSizesAtRestEngagedAndPlaying)
{
    for (auto [w, h] : kSizes)
    {
        SCOPED_TRACE (juce::String (w) + " x " + juce::String (h));
        {
            SCOPED_TRACE ("at rest");
            NewProjectAudioProcessor processor;
            std::unique_ptr<NewProjectAudioProcessorEditor> e (dynamic_cast<NewProjectAudioProcessorEditor*> (processor.createEditor()));
            e->setSize (w, h);
            e->timerCallback();
            expectControlTextsWhole (*e);
            expectReadOutsWhole (*e);
        }
        {
            // Lit monitoring and detection buttons, another character, manual release, mono.
            SCOPED_TRACE ("engaged");
            NewProjectAudioProcessor processor;
            for (auto [id, value] : { std::pair { "bypassMode", 2.0f }, { "character", 2.0f }, { "msMode", 1.0f },
                                      { "detection", 1.0f }, { "autoRelease", 0.0f }, { "inputGain", 6.5f }, { "truePeak", 0.0f } })
                setRaw (processor, id, value);
            processor.monoMonitor = true;
            std::unique_ptr<NewProjectAudioProcessorEditor> e (dynamic_cast<NewProjectAudioProcessorEditor*> (processor.createEditor()));
            e->setSize (w, h);
            e->timerCallback();
            expectControlTextsWhole (*e);
        }
        {
            SCOPED_TRACE ("playing");
            NewProjectAudioProcessor processor;
            velmora::test::WindowInMotion window (processor, w, h);
            window.run (90);
            expectControlTextsWhole (*window.editor);
            expectReadOutsWhole (*window.editor);
        }
    }
}
