#include "engine/PluginProcessor.h"
#include "engine/PlainXml.h"
#include "engine/RepeatedProperties.h"
#include "engine/SavedState.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace
{
const char* const kRootType = "VelmoraState";
const char* const kParametersType = "PARAMETERS";
const char* const kPrivateType = "VelmoraPrivateState";
const char* const kSlotAType = "SlotA";
const char* const kSlotBType = "SlotB";
const char* const kSnapshotType = "ReferenceSnapshot";
const char* const kSnapshotEntryType = "P";

// Block header: the bytes "VC2!" read as a little-endian number, then the text length.
constexpr juce::uint32 kStateMagic = 0x21324356;
constexpr int kHeaderSize = 8;

/** The XML element of a saved-state block, or nothing when the block is not
    one: at least 9 bytes, the magic number, a stored length above 0. The text
    taken is the stored length (an unsigned number) or the bytes after the
    header, whichever is smaller, and ends at its first zero byte. */
std::unique_ptr<juce::XmlElement> readStateElement (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= kHeaderSize)
        return {};

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != kStateMagic)
        return {};

    const auto storedLength = (size_t) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (storedLength == 0)
        return {};

    const auto* start = bytes + kHeaderSize;
    auto length = std::min (storedLength, (size_t) sizeInBytes - (size_t) kHeaderSize);

    if (const auto* zero = static_cast<const char*> (std::memchr (start, 0, length)))
        length = (size_t) (zero - start);

    return velmora::parsePlainXml (start, length);
}

//==============================================================================
/** A non-finite "value" of a parameter's child becomes that parameter's
    default, so a damaged state cannot hand NaN or infinity to the parameters
    (which would pass it on to the host and the controls). On a child that
    names no parameter the value is dropped. */
void replaceNonFiniteValues (juce::ValueTree& parameters, juce::AudioProcessorValueTreeState& apvts)
{
    static const juce::Identifier idProperty ("id"), valueProperty ("value");

    for (auto child : parameters)
    {
        const auto* value = child.getPropertyPointer (valueProperty);
        if (value == nullptr || std::isfinite ((float) *value))
            continue;

        if (auto* param = apvts.getParameter (child.getProperty (idProperty).toString()))
            child.setProperty (valueProperty, (double) param->convertFrom0to1 (param->getDefaultValue()), nullptr);
        else
            child.removeProperty (valueProperty, nullptr);
    }
}

/** A detached copy of a restored parameter tree, always of the type the
    parameter tree was built with whatever letter case the document used:
    the tree takes the type of what it is given, and a tree of another type
    would be saved under a name that no later restore finds. */
juce::ValueTree makeParameterState (const juce::ValueTree& restored, juce::AudioProcessorValueTreeState& apvts)
{
    juce::ValueTree state (kParametersType);
    state.copyPropertiesAndChildrenFrom (restored, nullptr);
    replaceNonFiniteValues (state, apvts);
    return state;
}

/** A parameter the document does not mention keeps its current value. The
    framework would add an empty child for it and so reset it to its
    default; a child carrying the current value is added here instead. */
void addMissingParameters (juce::ValueTree& state, juce::AudioProcessorValueTreeState& apvts)
{
    for (auto* id : velmora::ParamIds::all)
    {
        if (state.getChildWithProperty ("id", id).isValid())
            continue;

        juce::ValueTree child ("PARAM");
        child.setProperty ("id", id, nullptr);
        child.setProperty ("value", (double) apvts.getRawParameterValue (id)->load(), nullptr);
        state.appendChild (child, nullptr);
    }
}

/** Reads one slot; false when the slot tree is missing or holds no parameter state. */
bool readSlot (const juce::ValueTree& slotTree, NewProjectAudioProcessor::ABSlot& slot,
               juce::AudioProcessorValueTreeState& apvts)
{
    if (! slotTree.isValid())
        return false;

    const auto state = slotTree.getChildWithName (kParametersType);
    if (! state.isValid())
        return false;

    slot.hasIdentity = (bool) slotTree.getProperty ("hasIdentity", false);
    slot.displayName = slotTree.getProperty ("displayName", juce::String()).toString();
    slot.presetKindIndex = (int) slotTree.getProperty ("presetKindIndex", 0);
    slot.parameterState = makeParameterState (state, apvts);

    for (const auto entry : slotTree.getChildWithName (kSnapshotType))
    {
        const auto id = entry.getProperty ("id").toString();
        if (id.isNotEmpty())
            slot.referenceSnapshot[id] = (float) (double) entry.getProperty ("v", 0.0);
    }

    return true;
}

juce::ValueTree makeSlotTree (const char* type, const NewProjectAudioProcessor::ABSlot& slot, const juce::ValueTree& state)
{
    juce::ValueTree tree (type);
    tree.setProperty ("hasIdentity", slot.hasIdentity, nullptr);
    tree.setProperty ("displayName", slot.displayName, nullptr);
    tree.setProperty ("presetKindIndex", slot.presetKindIndex, nullptr);

    if (state.isValid())
        tree.appendChild (state.createCopy(), nullptr);

    juce::ValueTree snapshot (kSnapshotType);
    for (const auto& [id, value] : slot.referenceSnapshot)
    {
        juce::ValueTree entry (kSnapshotEntryType);
        entry.setProperty ("id", id, nullptr);
        entry.setProperty ("v", (double) value, nullptr);
        snapshot.appendChild (entry, nullptr);
    }
    tree.appendChild (snapshot, nullptr);

    return tree;
}
/** The parameters and the private tree of a saved-state block; nothing when
    the block holds no state to restore (not a block, a root of another name,
    or no parameter tree). */
struct StateDocument
{
    juce::ValueTree parameters, privateTree;
};

std::optional<StateDocument> readStateDocument (const void* data, int sizeInBytes)
{
    const auto xml = readStateElement (data, sizeInBytes);
    if (xml == nullptr)
        return {};

    StateDocument document;

    if (xml->getTagName().equalsIgnoreCase (kRootType))
    {
        auto root = juce::ValueTree::fromXml (*xml);
        velmora::keepFirstOfRepeatedProperties (root);
        document.parameters = root.getChildWithName (kParametersType);
        document.privateTree = root.getChildWithName (kPrivateType);
    }
    else if (xml->getTagName().equalsIgnoreCase (kParametersType))
    {
        document.parameters = juce::ValueTree::fromXml (*xml);
        velmora::keepFirstOfRepeatedProperties (document.parameters);
    }

    if (! document.parameters.isValid())
        return {};
    return document;
}
} // namespace

//==============================================================================
void NewProjectAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto live = apvts.copyState();

    juce::ValueTree root (kRootType);
    root.appendChild (live.createCopy(), nullptr);
    root.appendChild (buildPrivateStateTree (live), nullptr);

    if (auto xml = root.createXml())
        copyXmlToBinary (*xml, destData);
}

void NewProjectAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto document = readStateDocument (data, sizeInBytes);
    if (! document.has_value())
        return;

    auto state = makeParameterState (document->parameters, apvts);
    addMissingParameters (state, apvts);
    apvts.replaceState (state);
    applyPrivateStateTree (document->privateTree);
    ++stateGeneration;
}

juce::ValueTree NewProjectAudioProcessor::prepareParameterReplacement (const juce::ValueTree& document)
{
    auto state = makeParameterState (document, apvts);
    velmora::keepFirstOfRepeatedProperties (state);

    // Every child the framework would read for the bypass mode (a later
    // duplicate wins there) carries the current one; none is added below.
    const auto bypass = (double) apvts.getRawParameterValue (velmora::ParamIds::bypassMode)->load();
    for (auto child : state)
        if (child.getProperty ("id").toString() == velmora::ParamIds::bypassMode)
            child.setProperty ("value", bypass, nullptr);

    addMissingParameters (state, apvts);
    return state;
}

bool velmora::holdsRestorableState (const void* data, std::size_t sizeInBytes)
{
    return sizeInBytes <= (std::size_t) std::numeric_limits<int>::max()
        && readStateDocument (data, (int) sizeInBytes).has_value();
}

juce::ValueTree NewProjectAudioProcessor::buildPrivateStateTree (const juce::ValueTree& liveParameters) const
{
    juce::ValueTree tree (kPrivateType);
    tree.setProperty ("abActiveIsB", abActiveIsB, nullptr);
    tree.appendChild (makeSlotTree (kSlotAType, slotA, abActiveIsB ? slotA.parameterState : liveParameters), nullptr);
    tree.appendChild (makeSlotTree (kSlotBType, slotB, abActiveIsB ? liveParameters : slotB.parameterState), nullptr);
    return tree;
}

void NewProjectAudioProcessor::applyPrivateStateTree (const juce::ValueTree& privateTree)
{
    // All or nothing: the slots are taken only when both read.
    ABSlot a, b;

    if (privateTree.isValid()
        && readSlot (privateTree.getChildWithName (kSlotAType), a, apvts)
        && readSlot (privateTree.getChildWithName (kSlotBType), b, apvts))
    {
        slotA = std::move (a);
        slotB = std::move (b);
        abActiveIsB = (bool) privateTree.getProperty ("abActiveIsB", false);
        return;
    }

    resetABSlotsFromLiveState();
}

void NewProjectAudioProcessor::resetABSlotsFromLiveState()
{
    const auto live = apvts.copyState();

    slotA = ABSlot {};
    slotA.parameterState = live.createCopy();
    slotB = ABSlot {};
    slotB.parameterState = live.createCopy();
    abActiveIsB = false;
}
