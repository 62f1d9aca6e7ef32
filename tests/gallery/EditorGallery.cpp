// Writes PNGs of the plug-in window over a real processor, at the smallest,
// design and largest sizes, with the controls at rest, engaged, and with the
// meters in motion under a loud programme, into the folder given on the
// command line, for a person to judge the layout. With --picture <file> it
// writes only the README's picture (the design size, in motion). Needs no
// display: the window is rendered off screen.
#include "ProcessorTestUtils.h"
#include "WindowInMotion.h"
#include "presets/PresetMenus.h"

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

/** The window after a few seconds of a loud programme: bars, holds, gain
    reduction, loudness read-outs and the display all showing something. */
juce::Image inMotion (int width, int height)
{
    NewProjectAudioProcessor processor;
    setRaw (processor, "inputGain", -4.0f);
    velmora::test::WindowInMotion window (processor, width, height);
    // The true-peak analysis runs on its own threads: give it time to keep up.
    window.run (150, 3);
    return window.snapshot();
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const juce::String first = argc > 1 ? argv[1] : "gallery";
    const bool pictureOnly = first == "--picture";
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto folder = pictureOnly ? juce::File::createTempFile ("velmora-picture")
                                    : cwd.getChildFile (first);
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
    velmora::test::keepUpdateCheckOffline();

    int failures = 0;
    if (pictureOnly)
    {
        if (argc < 3)
        {
            std::cerr << "usage: velmora_editor_gallery --picture <file.png>\n";
            return 1;
        }
        if (! save (inMotion (1120, 510), cwd.getChildFile (argv[2])))
            ++failures;
        folder.deleteRecursively();
        return failures == 0 ? 0 : 1;
    }

    const std::pair<int, int> sizes[] { { 820, 373 }, { 1120, 510 }, { 1600, 729 } };
    const auto name = [&] (const char* state, int w, int h)
    { return folder.getChildFile (juce::String ("window-") + state + "-" + juce::String (w) + "x" + juce::String (h) + ".png"); };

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
        for (auto [w, h] : sizes)
        {
            std::unique_ptr<NewProjectAudioProcessorEditor> editor (
                dynamic_cast<NewProjectAudioProcessorEditor*> (processor.createEditor()));
            editor->setSize (w, h);
            editor->timerCallback();
            if (! save (editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f), name (state, w, h)))
                ++failures;
        }
    }
    for (auto [w, h] : sizes)
        if (! save (inMotion (w, h), name ("motion", w, h)))
            ++failures;

    // The Save As call-out over the window, showing a refusal.
    for (auto [w, h] : sizes)
    {
        std::unique_ptr<NewProjectAudioProcessorEditor> editor (
            dynamic_cast<NewProjectAudioProcessorEditor*> (processor.createEditor()));
        editor->setSize (w, h);
        editor->timerCallback();
        editor->presetStrip.showSaveAsDialog();
        if (auto* dialog = velmora::test::callOutContentIn<PresetDialogs::SaveAsDialogContent> (*editor))
        {
            dialog->nameEditor.setText (juce::String::repeatedString ("Long name ", 30));
            dialog->triggerSave();
        }
        if (! save (editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f), name ("save-as", w, h)))
            ++failures;
        // The call-out goes before the window it stands over.
        velmora::test::dismissCallOutsIn (*editor);
    }

    home.deleteRecursively();
    return failures == 0 ? 0 : 1;
}
