// The window's own drawing beneath its children: background, panels and
// dividers. Message thread only.
#include "editor/PluginEditor.h"

#include "editor/EditorLayout.h"

void NewProjectAudioProcessorEditor::paint (juce::Graphics& g)
{
    using namespace velmora::editor;
    lnf.scale = scaleForWidth (getWidth());
    const auto z = computeWindowZones (getWidth(), getHeight());

    g.fillAll (VLMLookAndFeel::bg);
    g.setColour (VLMLookAndFeel::border);
    g.fillRect (0, z.body.getY(), getWidth(), 1);
    g.fillRect (0, z.body.getBottom(), getWidth(), 1);

    g.setColour (VLMLookAndFeel::surface);
    for (const auto& panel : { z.inputColumn, z.dynamicsColumn, z.characterColumn, z.centreDisplay, z.meterColumn,
                               z.footer })
        g.fillRect (panel);

    g.setColour (VLMLookAndFeel::border);
    for (const auto& divider : z.dividers)
        g.fillRect (divider);
}
