// libFuzzer target: restoring a saved state from any bytes must not crash or
// hang, must leave every parameter finite, and whatever it restored must save
// and restore again to the very same bytes.
//
// Inputs whose first byte is odd are taken as document text and framed as a
// well-formed state block, so the mutator can work on the XML without having
// to keep the stored length right; the others are handed over as they are.
//
// Built and run by fuzz/run-state-fuzz.sh (not part of the normal build).
#include "engine/PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

namespace
{
struct Harness
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    NewProjectAudioProcessor processor;
};

// Lives until the process ends: tearing the framework down from static
// destructors, after libFuzzer's exit, is not supported by it.
Harness* harness = nullptr;

juce::MemoryBlock save (NewProjectAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

juce::MemoryBlock frame (const void* text, size_t size)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) size);
    out.write (text, size);
    out.writeByte (0);
    return out.getMemoryBlock();
}

[[noreturn]] void fail (const char* what, const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    const auto text = [] (const juce::MemoryBlock& m)
    {
        return m.getSize() > 9 ? juce::String::fromUTF8 (static_cast<const char*> (m.getData()) + 8, (int) m.getSize() - 9)
                               : juce::String();
    };
    std::fprintf (stderr, "%s\n--- first save:\n%s\n--- second save:\n%s\n", what,
                  text (a).toRawUTF8(), text (b).toRawUTF8());
    std::abort();
}

/** Seeds for an empty corpus: the saved states of a fresh and of a worked-on
    processor, and a bare parameter tree (the first byte 1 marks framed text). */
void writeSeeds (const juce::File& dir)
{
    if (dir.getNumberOfChildFiles (juce::File::findFiles) > 0)
        return;

    NewProjectAudioProcessor p;
    const auto fresh = save (p);
    dir.getChildFile ("fresh").replaceWithData (fresh.getData(), fresh.getSize());

    auto* ceiling = p.apvts.getParameter ("ceiling");
    ceiling->setValueNotifyingHost (ceiling->convertTo0to1 (-4.5f));
    p.slotA.hasIdentity = true;
    p.slotA.displayName = "Seed & \"Quotes\"";
    p.slotA.presetKindIndex = 2;
    p.slotA.referenceSnapshot = { { "ceiling", 0.8f }, { "release", 0.25f } };
    p.abActiveIsB = true;
    const auto worked = save (p);
    dir.getChildFile ("worked").replaceWithData (worked.getData(), worked.getSize());

    const auto text = "\x01<PARAMETERS><PARAM id=\"ceiling\" value=\"-4\"/><PARAM id=\"character\" value=\"nan\"/></PARAMETERS>";
    dir.getChildFile ("bare-text").replaceWithText (text);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    harness = new Harness();

    if (const auto* seeds = std::getenv ("VELMORA_STATE_FUZZ_SEEDS"))
        writeSeeds (juce::File (juce::String (seeds)));

    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& p = harness->processor;
    const auto maxSize = (std::size_t) std::numeric_limits<int>::max() - 16;

    if (size > 0 && (data[0] & 1) != 0)
    {
        const auto block = frame (data + 1, std::min (size - 1, maxSize));
        p.setStateInformation (block.getData(), (int) block.getSize());
    }
    else
    {
        p.setStateInformation (data, (int) std::min (size, maxSize));
    }

    for (auto* param : p.getParameters())
        if (! std::isfinite (param->getValue()))
            fail ("non-finite parameter after a restore", {}, {});

    const auto first = save (p);
    p.setStateInformation (first.getData(), (int) first.getSize());
    const auto second = save (p);

    if (first != second)
        fail ("a saved state does not restore to itself", first, second);

    return 0;
}
