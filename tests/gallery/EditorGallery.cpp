// Writes PNGs of the plug-in window over a real processor, at the smallest,
// design and largest sizes, with the controls at rest and engaged, into the
// folder given on the command line, for a person to judge the layout. Needs
// no display: the window is rendered off screen.
#include "editor/PluginEditor.h"
#include "ProcessorTestUtils.h"

#include <iostream>

namespace
{
using velmora::test::setRaw;

bool save (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! image.isValid() || ! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, out))
    {
        std::cerr << "could not write " << file.getFullPathName() << "\n";
        return false;
    }
    std::cout << file.getFullPathName() << "\n";
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argc > 1 ? argv[1] : "gallery");
    if (! folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }
    // The preset strip looks for user presets: never in the user's real folders.
    const auto home = folder.getChildFile ("home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_MUSIC_DIR", home.getChildFile ("Music").getFullPathName().toRawUTF8(), 1);

    int failures = 0;
    NewProjectAudioProcessor processor;
    for (const char* state : { "rest", "engaged" })
    {
        if (juce::String (state) == "engaged")
        {
            // Lit monitoring and detection buttons, another character, manual release.
            setRaw (processor, "bypassMode", 2.0f);
            setRaw (processor, "character", 2.0f);
            setRaw (processor, "msMode", 1.0f);
            setRaw (processor, "detection", 1.0f);
            setRaw (processor, "autoRelease", 0.0f);
            setRaw (processor, "inputGain", 6.5f);
            setRaw (processor, "truePeak", 0.0f);
            processor.monoMonitor = true;
        }
        for (auto [w, h] : { std::pair { 820, 373 }, std::pair { 1120, 510 }, std::pair { 1600, 729 } })
        {
            std::unique_ptr<NewProjectAudioProcessorEditor> editor (
                dynamic_cast<NewProjectAudioProcessorEditor*> (processor.createEditor()));
            editor->setSize (w, h);
            editor->timerCallback();
            const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
            if (! save (image, folder.getChildFile (juce::String ("window-") + state + "-" + juce::String (w) + "x"
                                                    + juce::String (h) + ".png")))
                ++failures;
        }
    }
    home.deleteRecursively();
    return failures == 0 ? 0 : 1;
}
