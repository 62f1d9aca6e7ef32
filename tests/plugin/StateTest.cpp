/*
 * Exercises the processor's saved-state format end to end: getStateInformation writes a four-byte
 * magic word, a little-endian 32-bit text length, one line of UTF-8 XML and a trailing zero byte,
 * and setStateInformation reads such blocks back. The helpers build blocks by hand (frame), cut
 * the text back out (textOf), and compare parameter trees and A/B slots. Most cases start from
 * makeDistinctive, so that a restore which falls back to rebuilding the slots from the live
 * parameters, or one that is rejected outright, shows up as a visible difference. Rejected blocks
 * are checked with fingerprint, which must come out identical before and after the call.
 */
#include <gtest/gtest.h>

#include "ProcessorTestUtils.h"
#include "host/AudioUnitShim.h"

#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <string>

using velmora::test::setRaw;
using Processor = NewProjectAudioProcessor;

namespace
{
// Reads the parameter's current value in its own units, not the 0..1 form; the id must exist,
// because the returned pointer is dereferenced unchecked.
float raw (Processor& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); }

// The layout stores defaults normalised to 0..1, so the default is mapped back through the
// parameter's range to be comparable with raw().
float defaultOf (Processor& p, const char* id)
{
    auto* param = p.apvts.getParameter (id);
    return param->convertFrom0to1 (param->getDefaultValue());
}

juce::MemoryBlock save (Processor& p)
{
    juce::MemoryBlock block;
    // Every call serialises the current state into a new block, so callers can save a processor
    // several times and compare the results.
    p.getStateInformation (block);
    return block;
}

void restore (Processor& p, const juce::MemoryBlock& block)
{
    // The block size is narrowed to int to match the setStateInformation signature.
    p.setStateInformation (block.getData(), (int) block.getSize());
}

/** A state block around the given text; the stored length can be overridden. */
juce::MemoryBlock frame (const std::string& text, std::optional<juce::uint32> storedLength = {})
{
    // Hand-built blocks let cases supply any text, including text the processor would never write,
    // and a false length.
    juce::MemoryOutputStream out;
    // The same magic word getStateInformation writes; a block whose first byte differs is rejected
    // in UnreadableBlocksChangeNothing.
    out.writeInt ((int) 0x21324356);
    // Without an override, the stored length is the text's byte count. Cases pass 0, 100000 or 1u
    // << 31 to test how the reader treats a length that disagrees with the block.
    out.writeInt ((int) storedLength.value_or ((juce::uint32) text.size()));
    out.write (text.data(), text.size());
    // A trailing zero byte after the text, as in the processor's own blocks; with the 8-byte
    // header this makes 9 bytes of framing.
    out.writeByte (0);
    return out.getMemoryBlock();
}

std::string textOf (const juce::MemoryBlock& block)
{
    // Skips the 8-byte header and drops the trailing zero: a 10-byte text sits in a 19-byte block,
    // and 19 - 9 = 10. The block must hold at least 9 bytes.
    return std::string (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
}

std::string repeat (const std::string& s, int n)
{
    std::string r;
    // Reserving once keeps the 200000-fold repeats in the deep-nesting cases from reallocating on
    // every append.
    r.reserve (s.size() * (size_t) n);
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

juce::ValueTree childWithId (const juce::ValueTree& parameters, const char* id)
{
    // Returns the first child whose "id" property matches, or an invalid tree when none does.
    return parameters.getChildWithProperty ("id", id);
}

float valueIn (const juce::ValueTree& parameters, const char* id)
{
    return (float) childWithId (parameters, id).getProperty ("value");
}

void expectSameParameters (const juce::ValueTree& a, const juce::ValueTree& b, const char* what)
{
    // ASSERT in a helper only returns from the helper; the calling test goes on, and the message
    // names the comparison.
    ASSERT_TRUE (a.isValid() && b.isValid()) << what;
    // Compares every known parameter id, so a tree lacking a child for an id is caught too.
    for (auto* id : velmora::ParamIds::all)
        EXPECT_FLOAT_EQ (valueIn (a, id), valueIn (b, id)) << what << ": " << id;
}

// The state every slot falls back to when a restore does not take the slots from the document:
// slot A active, neither slot with an identity, name, kind or snapshot, and both holding the live
// parameter values.
void expectSlotsRebuiltFromLive (Processor& p, const std::string& what)
{
    // The live tree is copied once, after the restore, and both slots are compared against it.
    const auto live = p.apvts.copyState();
    EXPECT_FALSE (p.abActiveIsB) << what;
    for (auto* slot : { &p.slotA, &p.slotB })
    {
        EXPECT_FALSE (slot->hasIdentity) << what;
        EXPECT_TRUE (slot->displayName.isEmpty()) << what;
        EXPECT_EQ (slot->presetKindIndex, 0) << what;
        EXPECT_TRUE (slot->referenceSnapshot.empty()) << what;
        expectSameParameters (slot->parameterState, live, what.c_str());
    }
}

/** Everything a restore may change: parameter values, the saved document
    (live tree, both slots, active flag) and whether undo is possible. */
std::string fingerprint (Processor& p)
{
    // Parameter values come first, then the saved text (which covers the live tree, both slots and
    // the active flag), then the undo state; two equal strings mean a restore left all of these
    // untouched.
    std::string s;
    for (auto* id : velmora::ParamIds::all)
        s += std::string (id) + "=" + std::to_string (raw (p, id)) + ";";
    s += textOf (save (p));
    s += p.undoManager.canUndo() ? "|undo" : "|no undo";
    return s;
}

/** A processor away from its defaults, with identities, slot B active and
    undo history, so any change a rejected restore makes is visible. */
void makeDistinctive (Processor& p)
{
    // Each value is off its default, and inputGain 5 and ceiling -2 are the values the
    // parameter-child cases expect to survive when their document says nothing about them.
    setRaw (p, "inputGain", 5.0f);
    setRaw (p, "ceiling", -2.0f);
    setRaw (p, "character", 2.0f);
    // Both slots get identities and slot B is made active, the opposite of what the fallback
    // produces, so expectSlotsRebuiltFromLive can tell them apart.
    p.slotA.hasIdentity = true;
    p.slotA.displayName = "Wide Master";
    p.slotA.presetKindIndex = 1;
    p.slotA.referenceSnapshot = { { "ceiling", 0.75f } };
    p.slotB.hasIdentity = true;
    p.slotB.displayName = "Mine";
    p.slotB.presetKindIndex = 2;
    p.abActiveIsB = true;
    save (p); // writes the parameter values into the tree

    // Opening a transaction before an edit made through the undo manager leaves one undoable step,
    // which a successful restore must clear.
    p.undoManager.beginNewTransaction();
    // The edit goes straight into the tree rather than through the parameter, so it is visible
    // only in the saved document and the undo history.
    childWithId (p.apvts.state, "release").setProperty ("value", 300.0, &p.undoManager);
    // ASSERT here only leaves this helper; the calling test still runs.
    ASSERT_TRUE (p.undoManager.canUndo());
}

// A slot's own parameter tree whose ceiling of -9 differs from the -4 in the live trees of the
// accepted documents, so a slot restored from the document can be told apart from one rebuilt from
// live values.
const char* const kSlotWithParams = "<PARAMETERS><PARAM id=\"ceiling\" value=\"-9\"/></PARAMETERS>";
} // namespace

//==============================================================================
TEST (SavedState, BlockLayoutFieldByField)
{
    Processor p;
    // An off-default ceiling makes it possible to confirm that the live value reaches both the
    // top-level tree and the active slot A.
    setRaw (p, "ceiling", -3.5f);
    p.slotA.hasIdentity = true;
    // Quotes, a newline, an ampersand and angle brackets must all survive as attribute text while
    // the output stays a single line.
    p.slotA.displayName = "Glue \"Bus\"\nTwo & <more>";
    p.slotA.presetKindIndex = 2;
    // Keys are given out of order on purpose; the output order is checked against the sorted order
    // below.
    p.slotA.referenceSnapshot = { { "release", 0.25f }, { "attack", 0.5f }, { "Zeta", 1.0f } };
    p.slotB.parameterState = {}; // never set: written without a parameter tree

    juce::MemoryBlock block;
    // An oversized block pre-filled with 0xab: since the stored length must equal the final size
    // minus 9, getStateInformation has to replace the contents rather than append to them.
    block.setSize (100000);
    block.fillWith (0xab); // earlier content must not survive
    p.getStateInformation (block);

    const auto* b = static_cast<const juce::uint8*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);
    // The magic word, then the text length in little-endian order, then a zero terminator as the
    // last byte.
    EXPECT_EQ (std::string ((const char*) b, 4), "VC2!");
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (b + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (b[block.getSize() - 1], 0);

    const auto text = textOf (block);
    EXPECT_EQ (text.find ('\0'), std::string::npos);
    // The newline in the display name must be written escaped, or the document would break across
    // lines.
    EXPECT_EQ (text.find_first_of ("\r\n"), std::string::npos) << "one line";
    // rfind with position 0 succeeds only on a match at the start, so this checks that the text
    // begins with the declaration.
    EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "VelmoraState");
    // Exactly two children, in this order: the parameter tree, then the private tree.
    ASSERT_EQ (xml->getNumChildElements(), 2);
    const auto* params = xml->getChildElement (0);
    const auto* priv = xml->getChildElement (1);
    EXPECT_EQ (params->getTagName(), "PARAMETERS");
    // One child per parameter: the round-trip test below sets fourteen ids.
    EXPECT_EQ (params->getNumChildElements(), 14);
    EXPECT_FLOAT_EQ ((float) params->getChildByAttribute ("id", "ceiling")->getDoubleAttribute ("value"), -3.5f);

    EXPECT_EQ (priv->getTagName(), "VelmoraPrivateState");
    // The private tree carries the active flag as its only attribute, written as "0" when slot A
    // is active.
    ASSERT_EQ (priv->getNumAttributes(), 1);
    EXPECT_EQ (priv->getAttributeName (0), "abActiveIsB");
    EXPECT_EQ (priv->getAttributeValue (0), "0");
    ASSERT_EQ (priv->getNumChildElements(), 2);

    const auto* slotA = priv->getChildElement (0);
    const auto* slotB = priv->getChildElement (1);
    EXPECT_EQ (slotA->getTagName(), "SlotA");
    EXPECT_EQ (slotB->getTagName(), "SlotB");

    // The attribute order is fixed: identity, name, then kind index.
    const std::vector<std::pair<juce::String, juce::String>> slotAAttributes {
        { "hasIdentity", "1" }, { "displayName", "Glue \"Bus\"\nTwo & <more>" }, { "presetKindIndex", "2" }
    };
    ASSERT_EQ (slotA->getNumAttributes(), 3);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (slotA->getAttributeName (i), slotAAttributes[(size_t) i].first);
        EXPECT_EQ (slotA->getAttributeValue (i), slotAAttributes[(size_t) i].second);
    }

    // Slot A is active: it carries the live parameters.
    ASSERT_EQ (slotA->getNumChildElements(), 2);
    EXPECT_EQ (slotA->getChildElement (0)->getTagName(), "PARAMETERS");
    EXPECT_FLOAT_EQ ((float) slotA->getChildElement (0)->getChildByAttribute ("id", "ceiling")->getDoubleAttribute ("value"), -3.5f);
    const auto* snapshot = slotA->getChildElement (1);
    EXPECT_EQ (snapshot->getTagName(), "ReferenceSnapshot");
    // The snapshot is keyed by juce::String in a std::map, so entries come out in byte order, and
    // "Zeta" precedes "attack" because 'Z' (0x5A) sorts before 'a' (0x61).
    const std::vector<std::pair<juce::String, double>> entries { { "Zeta", 1.0 }, { "attack", 0.5 }, { "release", 0.25 } };
    ASSERT_EQ (snapshot->getNumChildElements(), 3);
    for (int i = 0; i < 3; ++i)
    {
        const auto* e = snapshot->getChildElement (i);
        EXPECT_EQ (e->getTagName(), "P");
        // Each entry has exactly two attributes, the id first and then the value under "v".
        ASSERT_EQ (e->getNumAttributes(), 2);
        EXPECT_EQ (e->getAttributeName (0), "id");
        EXPECT_EQ (e->getAttributeName (1), "v");
        EXPECT_EQ (e->getAttributeValue (0), entries[(size_t) i].first);
        EXPECT_DOUBLE_EQ (e->getDoubleAttribute ("v"), entries[(size_t) i].second);
    }

    // An empty parameter tree is left out entirely; the slot still writes an empty snapshot
    // element.
    ASSERT_EQ (slotB->getNumChildElements(), 1);
    EXPECT_EQ (slotB->getChildElement (0)->getTagName(), "ReferenceSnapshot");
    EXPECT_EQ (slotB->getChildElement (0)->getNumChildElements(), 0);
}

TEST (SavedState, FreshProcessorSavesDefaultsInBothSlotsWithoutIdentity)
{
    Processor p;
    const auto text = textOf (save (p));
    const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
    ASSERT_NE (xml, nullptr);

    const auto* priv = xml->getChildByName ("VelmoraPrivateState");
    ASSERT_NE (priv, nullptr);
    EXPECT_EQ (priv->getStringAttribute ("abActiveIsB"), "0");

    for (auto* name : { "SlotA", "SlotB" })
    {
        const auto* slot = priv->getChildByName (name);
        ASSERT_NE (slot, nullptr) << name;
        EXPECT_EQ (slot->getStringAttribute ("hasIdentity"), "0");
        // The "missing" fallback tells an absent attribute from an empty one; a fresh slot must
        // write the empty name.
        EXPECT_EQ (slot->getStringAttribute ("displayName", "missing"), "");
        EXPECT_EQ (slot->getStringAttribute ("presetKindIndex"), "0");
        // Dereferenced without a check: a fresh slot must always write the snapshot element.
        EXPECT_EQ (slot->getChildByName ("ReferenceSnapshot")->getNumChildElements(), 0);

        const auto* params = slot->getChildByName ("PARAMETERS");
        ASSERT_NE (params, nullptr) << name;
        EXPECT_EQ (params->getNumChildElements(), 14);
        for (auto* id : velmora::ParamIds::all)
        {
            const auto* child = params->getChildByAttribute ("id", id);
            ASSERT_NE (child, nullptr) << name << " " << id;
            // Each slot of a fresh processor holds a complete tree of default values, not an empty
            // one.
            EXPECT_FLOAT_EQ ((float) child->getDoubleAttribute ("value"), defaultOf (p, id)) << name << " " << id;
        }
    }
}

TEST (SavedState, RoundTripThroughTheHostRestoresParametersSlotsAndIdentities)
{
    using velmora::host::AudioUnitInstance;
    // Every value differs from its default, which the loop below confirms, so a restore that
    // silently fell back to defaults would fail.
    const std::map<std::string, float> values {
        { "inputGain", 3.7f }, { "ceiling", -0.3f }, { "msMode", 1.0f }, { "attack", 2.5f }, { "release", 345.0f },
        { "autoRelease", 0.0f }, { "lookahead", 4.0f }, { "oversampling", 3.0f }, { "detection", 1.0f },
        { "stereoLink", 42.0f }, { "character", 3.0f }, { "characterMix", 63.0f }, { "bypassMode", 2.0f },
        { "truePeak", 0.0f },
    };

    // Both values of the active flag are run, because the active slot's parameters are written
    // from the live state while the inactive slot keeps its own.
    for (const bool activeIsB : { false, true })
    {
        SCOPED_TRACE (activeIsB ? "slot B active" : "slot A active");
        // The state travels through the host shim's class-info save and restore, not through
        // direct calls on the processor.
        AudioUnitInstance source (std::make_unique<Processor>());
        auto& p = dynamic_cast<Processor&> (source.getProcessor());

        for (const auto& [id, v] : values)
            setRaw (p, id.c_str(), v);

        auto& active = activeIsB ? p.slotB : p.slotA;
        auto& inactive = activeIsB ? p.slotA : p.slotB;

        // The inactive slot keeps its own state; the active slot's stored state
        // is stale and saving must write the live parameters in its place.
        inactive.parameterState = p.apvts.copyState();
        // The inactive slot's ceiling of -7 is distinct from the live -0.3, so the check on the
        // restored inactive slot proves it kept its own tree.
        inactive.parameterState.getChildWithProperty ("id", "ceiling").setProperty ("value", -7.0, nullptr);
        // An empty tree in the active slot: if saving used it rather than the live parameters, the
        // restored active slot would not match the live values.
        active.parameterState = juce::ValueTree ("PARAMETERS");

        p.slotA.hasIdentity = true;
        p.slotA.displayName = "Loud & Clear";
        p.slotA.presetKindIndex = 1;
        p.slotA.referenceSnapshot = { { "ceiling", 0.9f }, { "inputGain", 0.5f } };
        p.slotB.hasIdentity = true;
        p.slotB.displayName = "Late Night";
        p.slotB.presetKindIndex = 2;
        p.slotB.referenceSnapshot = { { "release", 0.3f } };
        p.abActiveIsB = activeIsB;

        const auto classInfo = source.saveClassInfo();

        AudioUnitInstance target (std::make_unique<Processor>());
        ASSERT_TRUE (target.restoreClassInfo (classInfo));
        auto& q = dynamic_cast<Processor&> (target.getProcessor());

        for (auto* id : velmora::ParamIds::all)
        {
            // The first check guards the test itself: a value equal to its default could not show
            // that the restore carried it over.
            EXPECT_NE (raw (p, id), defaultOf (p, id)) << id;
            EXPECT_EQ (raw (q, id), raw (p, id)) << id;
        }

        EXPECT_EQ (q.abActiveIsB, activeIsB);
        // Identity, name, kind and snapshot of each slot must come back unchanged, whichever slot
        // is active.
        for (auto [from, to] : { std::pair { &p.slotA, &q.slotA }, std::pair { &p.slotB, &q.slotB } })
        {
            EXPECT_EQ (to->hasIdentity, from->hasIdentity);
            EXPECT_EQ (to->displayName, from->displayName);
            EXPECT_EQ (to->presetKindIndex, from->presetKindIndex);
            EXPECT_EQ (to->referenceSnapshot, from->referenceSnapshot);
        }

        const auto& restoredActive = activeIsB ? q.slotB : q.slotA;
        const auto& restoredInactive = activeIsB ? q.slotA : q.slotB;
        expectSameParameters (restoredActive.parameterState, q.apvts.copyState(), "active slot");
        expectSameParameters (restoredInactive.parameterState, inactive.parameterState, "inactive slot");
        EXPECT_FLOAT_EQ (valueIn (restoredInactive.parameterState, "ceiling"), -7.0f);
    }
}

TEST (SavedState, RestoreReplacesTheTreeAndClearsUndoHistory)
{
    Processor source;
    setRaw (source, "ceiling", -6.0f);
    const auto block = save (source);

    Processor p;
    p.undoManager.beginNewTransaction();
    // An undoable edit made before the restore; afterwards there must be nothing left to undo.
    childWithId (p.apvts.state, "release").setProperty ("value", 500.0, &p.undoManager);
    ASSERT_TRUE (p.undoManager.canUndo());
    // A ValueTree copy shares the underlying object, so == below checks identity: the restore must
    // install a new tree rather than edit this one.
    const auto before = p.apvts.state;

    restore (p, block);

    EXPECT_FALSE (p.undoManager.canUndo());
    EXPECT_FALSE (p.apvts.state == before) << "the tree is replaced, not edited";
    EXPECT_FLOAT_EQ (raw (p, "ceiling"), -6.0f);
    // The source left release at its default of 120, so the 500 set through the undo manager must
    // not survive the restore.
    EXPECT_FLOAT_EQ (raw (p, "release"), 120.0f);
}

TEST (SavedState, AcceptedDocuments)
{
    const std::string slotA = "<SlotA hasIdentity=\"1\" displayName=\"From A\" presetKindIndex=\"1\">"
                              + std::string (kSlotWithParams) + "</SlotA>";
    const std::string slotB = "<SlotB hasIdentity=\"1\" displayName=\"From B\" presetKindIndex=\"2\">"
                              + std::string (kSlotWithParams) + "</SlotB>";
    // A slot B with no parameter tree counts as incomplete, and then neither slot is taken from
    // the document.
    const std::string slotBEmpty = "<SlotB hasIdentity=\"1\" displayName=\"From B\"><ReferenceSnapshot/></SlotB>";
    const std::string live = "<PARAMETERS><PARAM id=\"ceiling\" value=\"-4\"/></PARAMETERS>";
    // The trailing space after the declaration must be tolerated.
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

    struct Case
    {
        const char* name;
        std::string text;
        bool slotsFromDocument;
        bool activeIsB;
        std::optional<juce::uint32> storedLength {};
    };
    // slotsFromDocument is true only where the root, matched in any case, holds a private tree
    // with both slots complete. A missing active flag reads as slot A active; a stored length
    // beyond the end of the block is still accepted.
    const Case cases[] {
        { "bare parameter tree", decl + live, false, false },
        { "bare parameter tree in lower case", "<parameters><PARAM id=\"ceiling\" value=\"-4\"/></parameters>", false, false },
        { "root in another case", "<velmoraSTATE>" + live + "<VelmoraPrivateState abActiveIsB=\"1\">" + slotA + slotB + "</VelmoraPrivateState></velmoraSTATE>", true, true },
        { "no private tree", "<VelmoraState>" + live + "</VelmoraState>", false, false },
        { "slot B incomplete", "<VelmoraState>" + live + "<VelmoraPrivateState abActiveIsB=\"1\">" + slotA + slotBEmpty + "</VelmoraPrivateState></VelmoraState>", false, false },
        { "slot A missing", "<VelmoraState>" + live + "<VelmoraPrivateState abActiveIsB=\"1\">" + slotB + "</VelmoraPrivateState></VelmoraState>", false, false },
        { "no active flag", "<VelmoraState>" + live + "<VelmoraPrivateState>" + slotA + slotB + "</VelmoraPrivateState></VelmoraState>", true, false },
        { "stored length beyond the block", decl + live, false, false, 1u << 31 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Processor p;
        // Starting from distinctive slots and undo history makes any fallback to rebuilt slots,
        // and any undo history left behind, visible.
        makeDistinctive (p);
        restore (p, frame (c.text, c.storedLength));

        EXPECT_FLOAT_EQ (raw (p, "ceiling"), -4.0f);
        EXPECT_FALSE (p.undoManager.canUndo());
        // Whatever the case of the document's tree name, the live tree comes out typed
        // "PARAMETERS".
        EXPECT_EQ (p.apvts.state.getType().toString(), "PARAMETERS");

        if (c.slotsFromDocument)
        {
            EXPECT_EQ (p.abActiveIsB, c.activeIsB);
            EXPECT_EQ (p.slotA.displayName, "From A");
            EXPECT_EQ (p.slotA.presetKindIndex, 1);
            EXPECT_EQ (p.slotB.displayName, "From B");
            EXPECT_EQ (p.slotB.presetKindIndex, 2);
            EXPECT_TRUE (p.slotA.hasIdentity && p.slotB.hasIdentity);
            // -9 comes from the slot's own tree in kSlotWithParams, not from the live -4.
            EXPECT_FLOAT_EQ (valueIn (p.slotB.parameterState, "ceiling"), -9.0f);
        }
        else
        {
            // Every other document gets slots rebuilt from the live values, with slot A active.
            expectSlotsRebuiltFromLive (p, c.name);
        }
    }
}

TEST (SavedState, ParameterTreeInAnotherCaseStaysThePARAMETERSTreeAcrossSessions)
{
    Processor first;
    // A mixed-case root name is accepted as a bare parameter tree.
    restore (first, frame ("<Parameters><PARAM id=\"ceiling\" value=\"-5\"/><PARAM id=\"character\" value=\"4\"/></Parameters>"));
    EXPECT_EQ (first.apvts.state.getType().toString(), "PARAMETERS");

    // The next session must find the settings again.
    Processor second;
    // After the restore the tree is saved as "PARAMETERS", so a second processor reading that save
    // finds both values again.
    restore (second, save (first));
    EXPECT_FLOAT_EQ (raw (second, "ceiling"), -5.0f);
    EXPECT_FLOAT_EQ (raw (second, "character"), 4.0f);
    EXPECT_EQ (second.apvts.state.getType().toString(), "PARAMETERS");
}

TEST (SavedState, ParameterChildrenAreTakenOneByOne)
{
    // Each parameter with a child takes its value (clamped to its range); one
    // without a child keeps its value; unknown children change nothing.
    struct Case
    {
        const char* name;
        std::string children;
        std::map<std::string, float> expected;
    };
    // ceiling defaults to -1, and inputGain, release and attack default to 0, 120 and 1. Values
    // come back clamped: ceiling 12 becomes 0 and inputGain -1000 becomes -24. nan, inf, and 1e39
    // (which overflows a float) read as the default; an unknown id with nan changes nothing.
    const Case cases[] {
        { "unknown children", "<PARAM id=\"loudness\" value=\"3\"/><Other/><PARAM value=\"1\"/><PARAM id=\"ceiling\" value=\"-4\"/>",
          { { "ceiling", -4.0f }, { "inputGain", 5.0f } } },
        { "missing children keep their values", "<PARAM id=\"release\" value=\"250\"/>",
          { { "release", 250.0f }, { "ceiling", -2.0f }, { "inputGain", 5.0f }, { "character", 2.0f } } },
        { "child without a value takes the default", "<PARAM id=\"ceiling\"/>", { { "ceiling", -1.0f } } },
        { "duplicates: the later wins", "<PARAM id=\"ceiling\" value=\"-3\"/><PARAM id=\"ceiling\" value=\"-9\"/>",
          { { "ceiling", -9.0f } } },
        { "repeated attribute: the first counts", "<PARAM id=\"ceiling\" value=\"-3\" value=\"-6\"/>",
          { { "ceiling", -3.0f } } },
        { "out of range values are clamped",
          "<PARAM id=\"ceiling\" value=\"12\"/><PARAM id=\"inputGain\" value=\"-1000\"/><PARAM id=\"lookahead\" value=\"17\"/>"
          "<PARAM id=\"attack\" value=\"0\"/><PARAM id=\"oversampling\" value=\"-3\"/><PARAM id=\"msMode\" value=\"7\"/>",
          { { "ceiling", 0.0f }, { "inputGain", -24.0f }, { "lookahead", 4.0f }, { "attack", 0.1f }, { "oversampling", 0.0f }, { "msMode", 1.0f } } },
        { "non-finite values read as the default",
          "<PARAM id=\"ceiling\" value=\"nan\"/><PARAM id=\"inputGain\" value=\"inf\"/><PARAM id=\"release\" value=\"-inf\"/>"
          "<PARAM id=\"attack\" value=\"1e39\"/><PARAM id=\"character\" value=\"NaN\"/><PARAM id=\"noSuch\" value=\"nan\"/>",
          { { "ceiling", -1.0f }, { "inputGain", 0.0f }, { "release", 120.0f }, { "attack", 1.0f }, { "character", 0.0f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Processor p;
        makeDistinctive (p);
        // Each case is a bare parameter tree, so the slots are always rebuilt from the live values
        // afterwards.
        restore (p, frame ("<PARAMETERS>" + c.children + "</PARAMETERS>"));

        for (const auto& [id, v] : c.expected)
            EXPECT_FLOAT_EQ (raw (p, id.c_str()), v) << id;

        // What was restored is what the next session gets back.
        Processor next;
        // Saving the restored processor and loading that into a new one must reproduce every value
        // exactly, clamped and defaulted ones included.
        restore (next, save (p));
        for (auto* id : velmora::ParamIds::all)
            EXPECT_EQ (raw (next, id), raw (p, id)) << "next session: " << id;

        // Every parameter has its child, and no value in the live tree or a
        // slot is non-finite.
        const auto live = p.apvts.copyState();
        // Every parameter has a child in the live tree even when the document gave it none.
        for (auto* id : velmora::ParamIds::all)
            EXPECT_TRUE (childWithId (live, id).isValid()) << id;
        // The live tree and both slot trees are scanned, since non-finite input could end up in
        // any of them.
        for (const auto& tree : { live, p.slotA.parameterState, p.slotB.parameterState })
            for (const auto child : tree)
                EXPECT_TRUE (std::isfinite ((float) child.getProperty ("value", 0.0))) << child.getProperty ("id").toString();
        expectSlotsRebuiltFromLive (p, c.name);
    }
}

TEST (SavedState, NonFiniteValuesInSlotsBecomeDefaults)
{
    const std::string slotParams = "<PARAMETERS><PARAM id=\"ceiling\" value=\"nan\"/><PARAM id=\"release\" value=\"-inf\"/></PARAMETERS>";
    Processor p;
    // Both slots are complete and the active flag is set, so the slots are taken from the
    // document, and their non-finite values must be replaced there too.
    restore (p, frame ("<VelmoraState><PARAMETERS/><VelmoraPrivateState abActiveIsB=\"1\"><SlotA>" + slotParams
                       + "</SlotA><SlotB>" + slotParams + "</SlotB></VelmoraPrivateState></VelmoraState>"));

    for (const auto* slot : { &p.slotA, &p.slotB })
    {
        // nan and -inf in a slot's tree are replaced by the defaults, -1 and 120.
        EXPECT_FLOAT_EQ (valueIn (slot->parameterState, "ceiling"), -1.0f);
        EXPECT_FLOAT_EQ (valueIn (slot->parameterState, "release"), 120.0f);
    }

    // Switching to the slot, as the editor does, hands only finite values on.
    p.apvts.replaceState (p.slotB.parameterState.createCopy());
    EXPECT_FLOAT_EQ (raw (p, "ceiling"), -1.0f);
}

TEST (SavedState, ReferenceSnapshotEntries)
{
    Processor p;
    // The first snapshot holds: a good entry, one without an id, one with an empty id, a Q
    // element, one without a value, and a repeated ceiling. A second snapshot element follows it.
    restore (p, frame ("<VelmoraState><PARAMETERS/><VelmoraPrivateState>"
                       "<SlotA>" + std::string (kSlotWithParams) + "<ReferenceSnapshot>"
                       "<P id=\"ceiling\" v=\"0.25\"/><P v=\"0.5\"/><P id=\"\" v=\"0.5\"/><Q id=\"attack\" v=\"0.125\"/>"
                       "<P id=\"release\"/><P id=\"ceiling\" v=\"0.75\"/></ReferenceSnapshot>"
                       "<ReferenceSnapshot><P id=\"second\" v=\"1\"/></ReferenceSnapshot></SlotA>"
                       "<SlotB>" + std::string (kSlotWithParams) + "</SlotB></VelmoraPrivateState></VelmoraState>"));

    // Entries without an id or with an empty id are dropped; the Q element counts despite its tag;
    // a missing value reads as 0; the later ceiling wins; the second snapshot element is ignored.
    const std::map<juce::String, float> expected { { "attack", 0.125f }, { "ceiling", 0.75f }, { "release", 0.0f } };
    EXPECT_EQ (p.slotA.referenceSnapshot, expected);
    // A slot with no snapshot element gets an empty snapshot.
    EXPECT_TRUE (p.slotB.referenceSnapshot.empty());
    // A slot without attributes still restores, with no identity and kind 0.
    EXPECT_FALSE (p.slotA.hasIdentity);
    EXPECT_EQ (p.slotA.presetKindIndex, 0);
}

TEST (SavedState, UnreadableBlocksChangeNothing)
{
    const std::string valid = "<PARAMETERS><PARAM id=\"ceiling\" value=\"-4\"/></PARAMETERS>";

    // A fixed seed keeps the random bytes the same on every run.
    std::mt19937 rng (7);
    std::string noise (4096, '\0');
    for (auto& ch : noise)
        ch = (char) (rng() & 0xff);

    // 200000 levels of nesting, far beyond the limit, even though a valid ceiling comes first.
    const std::string deepest = "<PARAMETERS><PARAM id=\"ceiling\" value=\"-4\">" + repeat ("<a>", 200000)
                                + repeat ("</a>", 200000) + "</PARAM></PARAMETERS>";
    // 64 nested elements inside the tree are rejected, while 60 are read in
    // LargeAndNestedDocumentsWithinLimits.
    const std::string justTooDeep = "<PARAMETERS>" + repeat ("<a>", 64) + repeat ("</a>", 64) + "</PARAMETERS>";
    const std::string entityLoop = "<?xml version=\"1.0\"?><!DOCTYPE PARAMETERS [<!ENTITY a \"<b>&a;</b>\">]>"
                                   "<PARAMETERS><PARAM id=\"ceiling\" value=\"-4\"/>&a;</PARAMETERS>";
    // About 60000 valid-looking parameter children under a root the reader does not accept; they
    // must not be applied.
    const std::string hugeOtherRoot = "<Preset>" + repeat ("<PARAM id=\"ceiling\" value=\"-4\"/>", 60000) + "</Preset>";

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
        std::optional<int> sizeOverride {};
    };
    // Builds a block one byte per listed value.
    const auto bytes = [] (std::initializer_list<int> list)
    {
        juce::MemoryBlock b;
        for (int v : list)
            b.append (&v, 1);
        return b;
    };

    std::vector<Case> cases;
    cases.push_back ({ "empty block", {} });
    // Five and eight bytes: too short to hold a header plus a terminator.
    cases.push_back ({ "five bytes", bytes ({ 0x56, 0x43, 0x32, 0x21, 1 }) });
    cases.push_back ({ "header only", bytes ({ 0x56, 0x43, 0x32, 0x21, 1, 0, 0, 0 }) });
    // The block is valid, but the size passed to setStateInformation is -5.
    cases.push_back ({ "negative size", frame (valid), -5 });
    {
        auto b = frame (valid);
        static_cast<char*> (b.getData())[0] = 'W';
        cases.push_back ({ "wrong magic", b });
    }
    // A stored length of 0 is rejected, while a length beyond the end of a complete block is
    // accepted among the accepted documents.
    cases.push_back ({ "stored length 0", frame (valid, 0u) });
    // Half of the text with a length that overstates it: the text is cut mid-element, so it does
    // not parse.
    cases.push_back ({ "stored length beyond a cut block", frame (valid.substr (0, valid.size() / 2), 100000u) });
    cases.push_back ({ "random bytes", juce::MemoryBlock (noise.data(), noise.size()) });
    cases.push_back ({ "random bytes after a header", frame (noise) });
    cases.push_back ({ "not XML", frame ("hello, this is not a document") });
    cases.push_back ({ "another root", frame ("<Preset><PARAM id=\"ceiling\" value=\"-4\"/></Preset>") });
    cases.push_back ({ "VelmoraState without parameters", frame ("<VelmoraState><VelmoraPrivateState/></VelmoraState>") });
    // Inside the root, a lower-case parameter tree is rejected, although a bare lower-case tree is
    // accepted as a whole document.
    cases.push_back ({ "parameter child in another case", frame ("<VelmoraState><parameters><PARAM id=\"ceiling\" value=\"-4\"/></parameters></VelmoraState>") });
    cases.push_back ({ "unterminated", frame ("<PARAMETERS><PARAM id=\"ceiling\" value=\"-4\"/>") });
    cases.push_back ({ "invalid UTF-8", frame ("<PARAMETERS><PARAM id=\"ceiling\" value=\"-4\" note=\"\xc3\x28\xf0\"/></PARAMETERS>") });
    cases.push_back ({ "an encoded surrogate", frame ("<PARAMETERS><PARAM id=\"ceiling\" value=\"-4\" note=\"\xed\xbb\xbf\"/></PARAMETERS>") });
    cases.push_back ({ "deeply nested", frame (deepest) });
    cases.push_back ({ "nesting one level too deep", frame (justTooDeep) });
    cases.push_back ({ "self-referencing entity", frame (entityLoop) });
    cases.push_back ({ "huge document with another root", frame (hugeOtherRoot) });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Processor p;
        makeDistinctive (p);
        const auto before = fingerprint (p);
        // An empty block passes a null pointer, and sizeOverride replaces the real size where a
        // case sets one.
        p.setStateInformation (c.block.getSize() > 0 ? c.block.getData() : nullptr,
                               c.sizeOverride.value_or ((int) c.block.getSize()));
        // A rejected block leaves parameters, both slots, the active flag and the undo history
        // exactly as they were.
        EXPECT_EQ (fingerprint (p), before);
        EXPECT_FLOAT_EQ (raw (p, "ceiling"), -2.0f);
    }
}

TEST (SavedState, LargeAndNestedDocumentsWithinLimits)
{
    // A few megabytes of unknown children and a nesting within the limit are
    // still read; only the known parameters take effect.
    const std::string bulk = repeat ("<PARAM id=\"unknownParameter\" value=\"1\" note=\"padding padding\"/>", 16000);
    // 60 nested levels, within the limit that stops the 64-level case.
    const std::string nested = repeat ("<a>", 60) + repeat ("</a>", 60);
    Processor p;
    restore (p, frame ("<PARAMETERS>" + bulk + nested + "<PARAM id=\"ceiling\" value=\"-4\"/></PARAMETERS>"));
    EXPECT_FLOAT_EQ (raw (p, "ceiling"), -4.0f);
    // A fresh processor's inputGain is 0, and no parameter child in this document sets it.
    EXPECT_FLOAT_EQ (raw (p, "inputGain"), 0.0f);
}
