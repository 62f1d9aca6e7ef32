#pragma once
// Where the test galleries write their PNGs for people to look at, and the
// writing itself. Message thread of the test only.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace velmora::test
{
/** <build>/gallery/<part>; VELMORA_PNG_DIR, when set, is used instead. */
inline juce::File galleryFolder (const char* part)
{
    if (const auto* dir = std::getenv ("VELMORA_PNG_DIR"))
        return juce::File (juce::String (juce::CharPointer_UTF8 (dir)));

    // The test binary lives in the build folder.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory()
        .getChildFile ("gallery")
        .getChildFile (part);
}

/** Writes the image as <folder>/<name>.png, replacing an older one. */
inline void savePng (const juce::Image& image, const juce::File& folder, const juce::String& name)
{
    const auto file = folder.getChildFile (name + ".png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}
} // namespace velmora::test
