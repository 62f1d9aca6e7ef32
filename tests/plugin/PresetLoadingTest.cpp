// Whole-tree replacements, factory presets and preset files, loaded through
// the strip's real path (file, applier, ducked change).
#include <gtest/gtest.h>

#include "PresetTestSupport.h"
#include "presets/FactoryPresets.h"
#include "presets/PresetLoading.h"

#include <cmath>
#include <string>
#include <sys/stat.h>

using namespace velmora::test;
using Processor = NewProjectAudioProcessor;
using Entry = PresetStripComponent::Entry;

namespace
{
/** Raw values away from every default and every factory value. */
const std::vector<std::pair<const char*, float>> kDistinctive {
    { "inputGain", 3.5f }, { "ceiling", -4.5f }, { "msMode", 1.0f }, { "attack", 5.0f }, { "release", 400.0f },
    { "autoRelease", 0.0f }, { "lookahead", 4.0f }, { "oversampling", 3.0f }, { "detection", 1.0f },
    { "stereoLink", 40.0f }, { "character", 2.0f }, { "characterMix", 55.0f }, { "bypassMode", 2.0f }, { "truePeak", 0.0f }
};

// Sets every parameter to its kDistinctive value, so any value a load writes, keeps or resets to
// its default can be told apart afterwards.
void makeDistinctive (Processor& p)
{
    for (const auto& [id, value] : kDistinctive)
        setRaw (p, id, value);
}

// A document that does not parse gives an invalid tree.
juce::ValueTree parse (const juce::String& text) { return juce::ValueTree::fromXml (text); }

// A user entry takes the file name without its extension, and the strip shows that as the preset
// name once the preset is loaded.
Entry userEntry (const juce::File& file)
{
    Entry e;
    e.kind = PresetKind::user;
    e.userName = file.getFileNameWithoutExtension();
    e.file = file;
    return e;
}

// A factory entry carries only the name, which is looked up in the registry with case counting
// (see UnknownNameShowsTheAlertAndChangesNothing).
Entry factoryEntry (const juce::String& name)
{
    Entry e;
    e.kind = PresetKind::factory;
    e.factoryName = name;
    return e;
}

/** The parameter tree writes changed values into its state (recording them
    for undo) later; copyState does it at once. A replacement leaves nothing to undo. */
void expectNoUndoAfterTimers (Processor& p)
{
    // Forces the pending write now, so any change a load left unrecorded would show up as an undo
    // step.
    p.apvts.copyState();
    EXPECT_FALSE (p.undoManager.canUndo());
}
} // namespace

//==============================================================================
TEST (WholeTreeReplacement, PreparesEveryDocumentTheSameWay)
{
    // These raw values sit away from their defaults and show which unmentioned parameters the
    // replacement keeps.
    Processor p;
    setRaw (p, "release", 400.0f);
    setRaw (p, "truePeak", 0.0f);
    setRaw (p, "bypassMode", 2.0f);
    setRaw (p, "characterMix", 20.0f);

    // The document has a lower-case root, non-finite and out-of-float values, two bypassMode
    // entries, and no release, truePeak or characterMix.
    const auto document = parse ("<parameters><PARAM id=\"ceiling\" value=\"-6\"/><PARAM id=\"attack\" value=\"nan\"/>"
                                 "<PARAM id=\"inputGain\" value=\"1e300\"/><PARAM id=\"stereoLink\" value=\"-inf\"/>"
                                 "<PARAM id=\"bypassMode\" value=\"1\"/><PARAM id=\"bypassMode\" value=\"3\"/>"
                                 "<PARAM id=\"character\" value=\"3\"/></parameters>");
    const auto before = document.createCopy();
    // The result is a separate tree; document is compared with its earlier copy below.
    const auto prepared = p.prepareParameterReplacement (document);

    // The root type becomes PARAMETERS whatever case the document used.
    EXPECT_EQ (prepared.getType().toString(), "PARAMETERS");
    EXPECT_TRUE (document.isEquivalentTo (before)) << "the document itself is not changed";

    // An undo step is recorded first, so the final check shows that the replacement leaves none
    // behind.
    p.undoManager.beginNewTransaction();
    setRaw (p, "detection", 1.0f);
    p.apvts.copyState(); // writes the values into the tree, recording the change
    ASSERT_TRUE (p.undoManager.canUndo());
    p.apvts.replaceState (prepared);

    EXPECT_EQ (p.apvts.state.getType().toString(), "PARAMETERS");
    EXPECT_FLOAT_EQ (rawValue (p, "ceiling"), -6.0f);
    EXPECT_FLOAT_EQ (rawValue (p, "character"), 3.0f);
    EXPECT_FLOAT_EQ (rawValue (p, "attack"), 1.0f) << "NaN reads as the default";
    EXPECT_FLOAT_EQ (rawValue (p, "inputGain"), 0.0f) << "1e300 is no float: the default";
    EXPECT_FLOAT_EQ (rawValue (p, "stereoLink"), 100.0f);
    EXPECT_FLOAT_EQ (rawValue (p, "release"), 400.0f) << "unmentioned: kept";
    EXPECT_FLOAT_EQ (rawValue (p, "truePeak"), 0.0f) << "unmentioned: kept";
    EXPECT_FLOAT_EQ (rawValue (p, "characterMix"), 20.0f) << "unmentioned: kept";
    // Neither bypassMode value in the document (1 or 3) is taken; the current 2 stays.
    EXPECT_FLOAT_EQ (rawValue (p, "bypassMode"), 2.0f) << "the monitoring choice stays";
    // Every normalised value is finite, whatever non-numbers the document held.
    for (auto* param : p.getParameters())
        EXPECT_TRUE (std::isfinite (param->getValue()));
    expectNoUndoAfterTimers (p);
}

TEST (WholeTreeReplacement, StateGenerationFollowsRestoresOnly)
{
    // source supplies a valid state block and tree; p is the processor whose generation is
    // watched.
    Processor source, p;
    juce::MemoryBlock block;
    source.getStateInformation (block);

    const auto start = p.getStateGeneration();
    // Four bytes that are not a state block are refused without touching the generation.
    p.setStateInformation ("junk", 4);
    EXPECT_EQ (p.getStateGeneration(), start) << "an unreadable block changes nothing";
    // A replacement through replaceState, the way presets load, is not a restore and leaves the
    // generation alone.
    p.apvts.replaceState (p.prepareParameterReplacement (source.apvts.copyState()));
    EXPECT_EQ (p.getStateGeneration(), start);
    p.setStateInformation (block.getData(), (int) block.getSize());
    // Only setStateInformation with a readable block counts, and it counts exactly once.
    EXPECT_EQ (p.getStateGeneration(), start + 1);
}

TEST (WholeTreeReplacement, PendingFromAcceptanceUntilTheFadeIn)
{
    PresetRig rig;
    EXPECT_FALSE (rig.p.isStateChangePending());
    bool ran = false;
    // The request returns true when it is accepted, and the change is pending from that moment.
    ASSERT_TRUE (rig.p.requestDuckedStateChange ([&] { ran = true; }));
    EXPECT_TRUE (rig.p.isStateChangePending());
    // Blocks are processed until the change callback has run; pumpUntil gives false if it never
    // does.
    ASSERT_TRUE (pumpUntil ([&] { if (! ran) rig.processBlock(); return ran; }));
    EXPECT_TRUE (rig.p.isStateChangePending()) << "still ducked until the next block starts the fade-in";
    rig.processBlock();
    // One more block starts the fade-in and clears the pending flag.
    EXPECT_FALSE (rig.p.isStateChangePending());
}

//==============================================================================
TEST (FactoryPresets, DocumentShape)
{
    const auto& all = FactoryPresetRegistry::getAll();
    // There are five presets, in the order the next test checks by name.
    ASSERT_EQ (all.size(), 5u);
    const auto xml = FactoryPresetRegistry::buildPresetXml (all[1], "PARAMETERS");

    EXPECT_EQ (xml->getTagName(), "PARAMETERS");
    // The document has 12 eligible parameters plus a bypassMode entry; truePeak is absent.
    ASSERT_EQ (xml->getNumChildElements(), 13);
    int i = 0;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        const auto id = child->getStringAttribute ("id");
        if (i < 12)
        {
            EXPECT_EQ (id, FactoryPresetRegistry::kEligibleParamIds[(size_t) i]);
            // Values come from the preset's own map, in kEligibleParamIds order.
            EXPECT_DOUBLE_EQ (child->getDoubleAttribute ("value"), all[1].values.at (id));
        }
        else
        {
            EXPECT_EQ (id, "bypassMode");
            // bypassMode is written as 0, yet a load keeps the current monitoring choice:
            // EachLoadsItsValuesAndLeavesTruePeakAndBypassAlone expects 2.
            EXPECT_EQ (child->getDoubleAttribute ("value"), 0.0);
        }
        ++i;
    }
    EXPECT_EQ (xml->getChildByAttribute ("id", "truePeak"), nullptr);
}

TEST (FactoryPresets, EachLoadsItsValuesAndLeavesTruePeakAndBypassAlone)
{
    struct Case
    {
        const char* name;
        // inputGain, ceiling, msMode, attack, release, autoRelease, lookahead,
        // oversampling, detection, stereoLink, character, characterMix
        std::array<float, 12> values;
    };
    // The expected raw values for each preset, in kEligibleParamIds order; truePeak and bypassMode
    // are checked separately.
    const Case cases[] {
        { "Clean Control",   { 0, -1, 0, 1, 120, 1, 2, 2, 0, 100, 0, 0 } },
        { "Soft Cohesion",   { 0, -1, 0, 1, 120, 1, 2, 2, 0,  85, 1, 30 } },
        { "Warm Weight",     { 0, -1, 0, 2, 300, 0, 2, 2, 0, 100, 2, 30 } },
        { "Punch Retention", { 0, -1, 0, 3, 100, 0, 2, 2, 0,  75, 3, 30 } },
        { "Vintage Finish",  { 0, -1, 0, 3, 120, 1, 2, 2, 0, 100, 4, 30 } },
    };

    for (size_t k = 0; k < std::size (cases); ++k)
    {
        const auto& c = cases[k];
        SCOPED_TRACE (c.name);
        EXPECT_EQ (FactoryPresetRegistry::getAll()[k].name, c.name) << "registry order";

        PresetRig rig;
        // The distinctive values go in first, so any value the preset did not write would still
        // show as the distinctive one.
        makeDistinctive (rig.p);
        rig.strip.loadEntry (factoryEntry (c.name));
        // Before the change runs, the name is already shown and the reference snapshot is still
        // empty.
        EXPECT_EQ (rig.strip.nameButton.getButtonText(), c.name) << "shown once accepted";
        EXPECT_TRUE (rig.strip.referenceSnapshot.empty());
        // Waits for the ducked change to complete before any value is read.
        ASSERT_TRUE (rig.settle());

        for (size_t i = 0; i < 12; ++i)
            EXPECT_FLOAT_EQ (rawValue (rig.p, FactoryPresetRegistry::kEligibleParamIds[i]), c.values[i])
                << FactoryPresetRegistry::kEligibleParamIds[i];
        // truePeak keeps the distinctive 0 (its default is 1) and bypassMode keeps the distinctive
        // 2, so neither comes from the preset.
        EXPECT_FLOAT_EQ (rawValue (rig.p, "truePeak"), 0.0f);
        EXPECT_FLOAT_EQ (rawValue (rig.p, "bypassMode"), 2.0f);
        expectNoUndoAfterTimers (rig.p);

        EXPECT_EQ (rig.strip.nameButton.getButtonText(), c.name);
        // After settling, the strip and the processor's slotA hold the same 12-value snapshot,
        // along with the name and the factory kind.
        EXPECT_EQ (rig.strip.referenceSnapshot.size(), 12u);
        EXPECT_EQ (rig.p.slotA.displayName, c.name);
        EXPECT_EQ (rig.p.slotA.presetKindIndex, PresetKind::factory);
        EXPECT_EQ (rig.p.slotA.referenceSnapshot, rig.strip.referenceSnapshot);
    }
}

TEST (FactoryPresets, UnknownNameShowsTheAlertAndChangesNothing)
{
    AlertRecorder alerts;
    PresetRig rig;
    makeDistinctive (rig.p);
    const auto before = allRawValues (rig.p);

    // The registry name is "Clean Control", so this lower-case spelling is not found and the load
    // fails.
    rig.strip.loadEntry (factoryEntry ("clean control"));

    ASSERT_EQ (alerts.alerts.size(), 1u);
    EXPECT_EQ (alerts.alerts[0].first, "Preset Load Failed");
    EXPECT_EQ (alerts.alerts[0].second, "The selected preset could not be loaded. It may have been moved, deleted, or is no longer valid.");
    // A failed load starts no ducked change, leaves every value as it was, and shows Custom.
    EXPECT_FALSE (rig.p.isStateChangePending());
    EXPECT_EQ (allRawValues (rig.p), before);
    EXPECT_EQ (rig.strip.nameButton.getButtonText(), "Custom");
}

TEST (InitEntry, TrackedToDefaultsTruePeakAndBypassKeptAndUndoable)
{
    PresetRig rig;
    makeDistinctive (rig.p);
    rig.p.apvts.copyState(); // the values into the tree, then a history without them
    rig.p.undoManager.clearUndoHistory();
    const auto before = allRawValues (rig.p);
    // Init is shown at once, before the ducked change runs.
    rig.strip.loadInit();
    EXPECT_EQ (rig.strip.nameButton.getButtonText(), "Init");
    ASSERT_TRUE (rig.settle());

    Processor fresh;
    // Init's eligible values equal those of a fresh processor, which are the parameter defaults.
    for (auto* id : FactoryPresetRegistry::kEligibleParamIds)
        EXPECT_FLOAT_EQ (rawValue (rig.p, id), rawValue (fresh, id)) << id;
    // truePeak and bypassMode keep the distinctive 0 and 2.
    EXPECT_FLOAT_EQ (rawValue (rig.p, "truePeak"), 0.0f);
    EXPECT_FLOAT_EQ (rawValue (rig.p, "bypassMode"), 2.0f);
    EXPECT_EQ (rig.p.slotA.displayName, "Init");
    EXPECT_EQ (rig.p.slotA.referenceSnapshot.size(), 12u);

    // Init was set parameter by parameter: one undo brings every value back.
    rig.p.apvts.copyState();
    ASSERT_TRUE (rig.p.undoManager.canUndo());
    rig.p.undoManager.undo();
    EXPECT_EQ (allRawValues (rig.p), before);
    // After the undo, the values no longer match Init's snapshot, so the strip marks the name with
    // an asterisk.
    rig.strip.refreshFromState();
    EXPECT_EQ (rig.strip.nameButton.getButtonText(), "Init *");
}

TEST (InitEntry, LoadsWithTheProcessorNotProcessing)
{
    // No block runs (a stopped host, a stand-alone application without an
    // audio device): Init, then a factory preset, both complete.
    PresetRig rig;
    makeDistinctive (rig.p);
    rig.strip.loadInit();
    // With no blocks processed, the change still completes within the limit given to pumpUntil;
    // 120 is release's default.
    ASSERT_TRUE (pumpUntil ([&] { return ! rig.p.isStateChangePending(); }, 2000));
    EXPECT_FLOAT_EQ (rawValue (rig.p, "release"), 120.0f);
    EXPECT_EQ (rig.strip.nameButton.getButtonText(), "Init");
    EXPECT_EQ (rig.p.slotA.displayName, "Init");

    // The step after Init is the first factory preset, and its name is shown at once.
    rig.strip.stepNext();
    EXPECT_EQ (rig.strip.nameButton.getButtonText(), "Clean Control");
    ASSERT_TRUE (pumpUntil ([&] { return ! rig.p.isStateChangePending(); }, 2000));
    EXPECT_FLOAT_EQ (rawValue (rig.p, "stereoLink"), 100.0f);
    EXPECT_EQ (rig.p.slotA.displayName, "Clean Control");
}

//==============================================================================
struct PresetFiles : PresetFolderTest {};

TEST_F (PresetFiles, EachFileLoadsOrShowsTheAlert)
{
    // This is the same declaration and blank line that presetFileText writes, as
    // WrittenBytesFollowTheFrameworkTextFormat checks.
    const juce::String decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";
    Processor saved;
    makeDistinctive (saved);
    // The saved file carries bypassMode 3, which loading must ignore.
    setRaw (saved, "bypassMode", 3.0f);
    const auto valid = saved.apvts.copyState().createXml()->toString();
    // Two settings that differ from the distinctive values, so loading them is visible.
    const auto body = juce::String ("<PARAM id=\"ceiling\" value=\"-7\"/><PARAM id=\"character\" value=\"4\"/>");

    enum class Make { text, fifo, deviceLink };
    struct Case
    {
        const char* name;
        juce::String text;
        bool loads;
        Make make = Make::text;
    };
    // loads says whether the file is read; each refused file must show the alert and change
    // nothing.
    const Case cases[] {
        { "saved by the plug-in", valid, true },
        { "root in lower case", decl + "<parameters>" + body + "</parameters>", true },
        { "another root", decl + "<VelmoraState>" + body + "</VelmoraState>", false },
        { "half a file", valid.substring (0, valid.length() / 2), false },
        { "empty", "", false },
        { "not XML", "ceiling = -7", false },
        { "nan, inf and 1e300", decl + "<PARAMETERS>" + body + "<PARAM id=\"attack\" value=\"nan\"/><PARAM id=\"release\" value=\"inf\"/>"
                                "<PARAM id=\"inputGain\" value=\"1e300\"/></PARAMETERS>", true },
        { "no True Peak child", decl + "<PARAMETERS>" + body + "</PARAMETERS>", true },
        { "a DOCTYPE", decl + "<!DOCTYPE PARAMETERS SYSTEM \"/dev/zero\"><PARAMETERS>" + body + "</PARAMETERS>", false },
        { "an entity", decl + "<!DOCTYPE p [<!ENTITY e \"-7\">]><PARAMETERS><PARAM id=\"ceiling\" value=\"&e;\"/></PARAMETERS>", false },
        { "2 MiB", decl + "<PARAMETERS>" + body + "<!--" + juce::String::repeatedString ("x", 2 << 20) + "--></PARAMETERS>", false },
        { "a byte-order mark", juce::String (juce::CharPointer_UTF8 ("\xef\xbb\xbf")) + decl + "<PARAMETERS>" + body + "</PARAMETERS>", true },
        { "a FIFO", {}, false, Make::fifo },
        { "a link to a device", {}, false, Make::deviceLink },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The case name becomes the file name, so a loaded preset's shown name equals c.name.
        const auto file = folder.getChildFile (juce::String (c.name) + ".vlmpreset");
        switch (c.make)
        {
            case Make::text:       ASSERT_TRUE (file.replaceWithText (c.text, false, false, nullptr)); break;
            // A named pipe and a symbolic link to a device are not regular files; both cases
            // expect the alert.
            case Make::fifo:       ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0644), 0); break;
            case Make::deviceLink: ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (file, true)); break;
        }

        AlertRecorder alerts;
        PresetRig rig;
        // Each case gets a fresh rig with distinctive values, so a refused load can be seen to
        // keep them.
        makeDistinctive (rig.p);
        const auto before = allRawValues (rig.p);
        rig.strip.loadEntry (userEntry (file));

        if (! c.loads)
        {
            ASSERT_EQ (alerts.alerts.size(), 1u);
            EXPECT_EQ (alerts.alerts[0].first, "Preset Load Failed");
            EXPECT_FALSE (rig.p.isStateChangePending());
            EXPECT_EQ (allRawValues (rig.p), before);
            // A refused file leaves the strip showing Custom.
            EXPECT_EQ (rig.strip.nameButton.getButtonText(), "Custom");
            continue;
        }

        EXPECT_TRUE (alerts.alerts.empty());
        ASSERT_TRUE (rig.settle());
        EXPECT_EQ (rig.strip.nameButton.getButtonText(), c.name);
        EXPECT_EQ (rig.p.apvts.state.getType().toString(), "PARAMETERS");
        EXPECT_FLOAT_EQ (rawValue (rig.p, "bypassMode"), 2.0f) << "the bypass mode is never loaded";
        for (auto* param : rig.p.getParameters())
            EXPECT_TRUE (std::isfinite (param->getValue()));
        expectNoUndoAfterTimers (rig.p);

        // The file saved from a distinctive processor loads every one of its values except
        // bypassMode.
        if (c.text == valid)
        {
            for (const auto& [id, value] : kDistinctive)
                if (juce::String (id) != "bypassMode")
                    EXPECT_FLOAT_EQ (rawValue (rig.p, id), value) << id;
            continue;
        }

        // The other loading cases all carry body, so ceiling -7 and character 4 come from the
        // file.
        EXPECT_FLOAT_EQ (rawValue (rig.p, "ceiling"), -7.0f);
        EXPECT_FLOAT_EQ (rawValue (rig.p, "character"), 4.0f);
        EXPECT_FLOAT_EQ (rawValue (rig.p, "truePeak"), 0.0f) << "a file without True Peak leaves it";
        // release and attack read as their defaults, 120 and 1, where the file gives inf or nan;
        // otherwise they keep the distinctive 400 and 5.
        EXPECT_FLOAT_EQ (rawValue (rig.p, "release"), c.text.contains ("inf") ? 120.0f : 400.0f);
        EXPECT_FLOAT_EQ (rawValue (rig.p, "attack"), c.text.contains ("nan") ? 1.0f : 5.0f);

        // The next session restores what the lower-case root loaded.
        juce::MemoryBlock block;
        // A save and restore keeps the loaded values and the upper-case root.
        rig.p.getStateInformation (block);
        Processor next;
        next.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_FLOAT_EQ (rawValue (next, "ceiling"), -7.0f);
        EXPECT_EQ (next.apvts.state.getType().toString(), "PARAMETERS");
    }
}

TEST_F (PresetFiles, WrittenBytesFollowTheFrameworkTextFormat)
{
    Processor p;
    const auto xml = p.apvts.copyState().createXml();
    // Parsing the written bytes back must give an equivalent element, with attribute order
    // counted.
    const auto bytes = QuillmarPresets::presetFileText (*xml);
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());

    // The text is the declaration, a CRLF blank line, then the root with its children indented by
    // two spaces.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PARAMETERS>\r\n  <PARAM id="));
    const auto back = QuillmarPresets::parsePresetText (static_cast<const char*> (bytes.getData()), bytes.getSize());
    ASSERT_NE (back, nullptr);
    EXPECT_TRUE (back->isEquivalentTo (xml.get(), false));
}

TEST (PresetText, ReadsOnlyWhatCanBeWrittenBackAsUtf8)
{
    // Any character a preset can hold must survive a Save As; text that only
    // looks like UTF-8 (an encoded surrogate, an overlong form, past U+10FFFF)
    // is refused whole rather than read into a tree that cannot be saved.
    struct Case
    {
        const char* name;
        const char* value;
        bool reads;
    };
    // Each value sits in an attribute no parameter uses; the case name says what kind of byte
    // sequence it is.
    const Case cases[] {
        { "two-byte", "\xc3\xa9", true },
        { "three-byte", "\xe6\x97\xa5", true },
        { "four-byte", "\xf0\x9f\x8e\xb5", true },
        { "last character", "\xf4\x8f\xbf\xbf", true },
        { "encoded surrogate", "\xed\xbb\xbf", false },
        { "overlong slash", "\xc0\xaf", false },
        { "overlong three-byte", "\xe0\x80\xaf", false },
        { "past U+10FFFF", "\xf4\x90\x80\x80", false },
        { "cut short", "\xe6\x97", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const std::string text = std::string ("<PARAMETERS><PARAM id=\"ceiling\" value=\"-4\" note=\"") + c.value
                                 + "\"/></PARAMETERS>";
        const auto read = QuillmarPresets::parsePresetText (text.data(), text.size());
        // Refused text gives null, and accepted text must give a tree.
        ASSERT_EQ (read != nullptr, c.reads);
        if (read == nullptr)
            continue;

        // Accepted text is written back and read again, and the result must match what was first
        // read.
        const auto written = QuillmarPresets::presetFileText (*read);
        const auto back = QuillmarPresets::parsePresetText (static_cast<const char*> (written.getData()), written.getSize());
        ASSERT_NE (back, nullptr);
        EXPECT_TRUE (back->isEquivalentTo (read.get(), false));
    }
}
