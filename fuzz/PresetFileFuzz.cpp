// libFuzzer target: reading a preset file from any bytes must not crash or
// hang, must give what reading its text gives, and a file that reads and is
// then saved (a load followed by Save As) must read back to the same tree.
//
// Built and run by fuzz/run-preset-fuzz.sh with only the framework's core and
// data-structure modules, so that it stays quick enough for every CI run.
#include "engine/RepeatedProperties.h"
#include "presets/PresetFile.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace
{
juce::File* scratchFile = nullptr;

[[noreturn]] void fail (const char* what, const juce::String& detail)
{
    std::fprintf (stderr, "%s\n%s\n", what, detail.toRawUTF8());
    std::abort();
}

/** Seeds for an empty corpus: a preset as the plug-in writes it, the other
    letter case of the root, and a document with damaged values. */
void writeSeeds (const juce::File& dir)
{
    if (dir.getNumberOfChildFiles (juce::File::findFiles) > 0)
        return;

    const char* ids[] { "attack", "autoRelease", "bypassMode", "ceiling", "character", "characterMix", "detection",
                        "inputGain", "lookahead", "msMode", "oversampling", "release", "stereoLink", "truePeak" };
    juce::XmlElement root ("PARAMETERS");
    for (auto* id : ids)
    {
        auto* child = root.createNewChildElement ("PARAM");
        child->setAttribute ("id", id);
        child->setAttribute ("value", 1.0);
    }
    const auto saved = QuillmarPresets::presetFileText (root);
    dir.getChildFile ("saved").replaceWithData (saved.getData(), saved.getSize());
    dir.getChildFile ("lower").replaceWithText ("<parameters><PARAM id=\"ceiling\" value=\"-4\"/></parameters>");
    dir.getChildFile ("damaged").replaceWithText ("\xef\xbb\xbf<?xml version=\"1.0\"?><!-- c --><PARAMETERS>"
                                                  "<PARAM id=\"ceiling\" value=\"nan\"/><PARAM id=\"x&amp;y\" value=\"&#x31;e300\"/>"
                                                  "<![CDATA[text]]></PARAMETERS>");
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    const auto dir = juce::File::createTempFile ("vlmfuzz");
    dir.createDirectory();
    scratchFile = new juce::File (dir.getChildFile ("input.vlmpreset"));

    if (const auto* seeds = std::getenv ("VELMORA_PRESET_FUZZ_SEEDS"))
        writeSeeds (juce::File (juce::String (seeds)));

    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Plain writes: the framework's file streams sync to disk on every flush.
    const int fd = ::open (scratchFile->getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || (size > 0 && ::write (fd, data, size) != (ssize_t) size) || ::close (fd) != 0)
        fail ("could not write the scratch file", scratchFile->getFullPathName());

    const auto fromFile = QuillmarPresets::readPresetDocument (*scratchFile);
    const auto fromText = QuillmarPresets::parsePresetText (reinterpret_cast<const char*> (data), size);

    if ((fromFile == nullptr) != (fromText == nullptr)
        || (fromFile != nullptr && ! fromFile->isEquivalentTo (fromText.get(), false)))
        fail ("the file and its text read differently", {});

    if (fromFile == nullptr)
        return 0;

    // The tree as a load makes it live (a repeated attribute keeps its first value).
    const auto tree = juce::ValueTree::fromXml (*fromFile);
    if (! tree.isValid())
        return 0;
    velmora::keepFirstOfRepeatedProperties (tree);

    const auto xml = tree.createXml();
    const auto written = QuillmarPresets::presetFileText (*xml);
    const auto back = QuillmarPresets::parsePresetText (static_cast<const char*> (written.getData()), written.getSize());

    if (back == nullptr)
        fail ("a preset that read does not read again once saved", xml->toString());

    if (! juce::ValueTree::fromXml (*back).isEquivalentTo (tree))
        fail ("a saved preset reads back differently", xml->toString() + "\n---\n" + back->toString());

    return 0;
}
