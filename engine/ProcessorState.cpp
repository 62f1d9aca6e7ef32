#include "engine/PluginProcessor.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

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

// Our documents nest five levels deep; the framework's parser and the value
// trees built from it recurse once per level, so deeper text is refused.
constexpr int kMaxNestingDepth = 64;

//==============================================================================
/** Decides whether a text is safe to hand to the framework's XML parser.

    That parser is lenient and recursive: it expands entities declared in a
    DTD (an entity that refers to itself recurses without end) and descends
    once per nested element, so a hostile state could exhaust the stack. This
    pass accepts only plain XML that the parser reads exactly as written
    (declaration, comments and processing instructions before the root,
    elements with quoted attributes, text, CDATA, comments, the five named
    references and well-formed numeric ones, ASCII markup) and bounds the
    nesting depth. Whatever it refuses is treated as unreadable. It works on
    the parser's own UTF-8 bytes, so the two see the same characters. */
class PlainXmlCheck
{
public:
    PlainXmlCheck (const char* textToCheck, size_t numBytes) noexcept
        : text (textToCheck), size (numBytes) {}

    bool accepts (int maxDepth) noexcept
    {
        if (! skipProlog() || ! isAt ('<'))
            return false;

        int depth = 0;

        for (;;)
        {
            // At the '<' of a start tag.
            ++pos;
            if (! skipName())
                return false;

            bool empty = false;
            if (! readAttributes (empty))
                return false;

            if (empty)
            {
                if (depth == 0)
                    return true; // the root had no content; the parser stops here
            }
            else if (++depth > maxDepth)
            {
                return false;
            }

            // Content up to the next child's start tag, closing tags on the way.
            for (;;)
            {
                if (pos >= size)
                    return false;

                const char c = text[pos];

                if (c == '&')
                {
                    if (! skipReference())
                        return false;
                    continue;
                }

                if (c != '<')
                {
                    ++pos;
                    continue;
                }

                if (startsWith ("<!--"))
                {
                    if (! skipPast (4, "-->"))
                        return false;
                    continue;
                }

                if (startsWith ("<![CDATA["))
                {
                    if (! skipPast (9, "]]>"))
                        return false;
                    continue;
                }

                if (startsWith ("</"))
                {
                    pos += 2;
                    skipOptionalName();
                    skipSpace();
                    if (! isAt ('>'))
                        return false;
                    ++pos;

                    if (--depth == 0)
                        return true; // the parser ignores whatever follows the root
                    continue;
                }

                if (pos + 1 < size && isNameChar (text[pos + 1]))
                    break; // a child element

                return false;
            }
        }
    }

private:
    static bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    static bool isNameChar (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '_' || c == '-' || c == ':' || c == '.';
    }

    static int hexValue (char c) noexcept
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool isAt (char c) const noexcept { return pos < size && text[pos] == c; }

    bool startsWith (const char* literal) const noexcept
    {
        const auto n = std::strlen (literal);
        return size - pos >= n && std::memcmp (text + pos, literal, n) == 0;
    }

    void skipSpace() noexcept
    {
        while (pos < size && isSpace (text[pos]))
            ++pos;
    }

    bool skipName() noexcept
    {
        const auto start = pos;
        skipOptionalName();
        return pos > start;
    }

    void skipOptionalName() noexcept
    {
        while (pos < size && isNameChar (text[pos]))
            ++pos;
    }

    /** Skips an opening of the given length and everything up to and including the terminator. */
    bool skipPast (size_t openingLength, const char* terminator) noexcept
    {
        pos += openingLength;
        const auto n = std::strlen (terminator);

        for (; size - pos >= n; ++pos)
        {
            if (std::memcmp (text + pos, terminator, n) == 0)
            {
                pos += n;
                return true;
            }
        }

        return false;
    }

    bool skipProlog() noexcept
    {
        for (;;)
        {
            skipSpace();

            if (startsWith ("<!--"))
            {
                if (! skipPast (4, "-->"))
                    return false;
            }
            else if (startsWith ("<?"))
            {
                if (! skipPast (2, "?>"))
                    return false;
            }
            else
            {
                return true;
            }
        }
    }

    /** After a start tag's name: attributes up to '>' or "/>". */
    bool readAttributes (bool& empty) noexcept
    {
        for (;;)
        {
            skipSpace();

            if (startsWith ("/>"))
            {
                pos += 2;
                empty = true;
                return true;
            }

            if (isAt ('>'))
            {
                ++pos;
                return true;
            }

            if (! skipName())
                return false;

            skipSpace();
            if (! isAt ('='))
                return false;
            ++pos;
            skipSpace();

            if (! (isAt ('"') || isAt ('\'')))
                return false;

            const char quote = text[pos++];

            for (;;)
            {
                if (pos >= size)
                    return false;

                if (text[pos] == quote)
                {
                    ++pos;
                    break;
                }

                if (text[pos] == '&')
                {
                    if (! skipReference())
                        return false;
                }
                else
                {
                    ++pos;
                }
            }
        }
    }

    /** At '&': one of the five named references or a numeric one naming a
        Unicode scalar value, ending in ';'. */
    bool skipReference() noexcept
    {
        ++pos;

        for (auto* name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
        {
            if (startsWith (name))
            {
                pos += std::strlen (name);
                return true;
            }
        }

        if (! isAt ('#'))
            return false;
        ++pos;

        const bool hex = isAt ('x');
        if (hex)
            ++pos;

        long value = 0;
        int digits = 0;

        for (; pos < size && text[pos] != ';'; ++pos)
        {
            const int d = hex ? hexValue (text[pos]) : (text[pos] >= '0' && text[pos] <= '9' ? text[pos] - '0' : -1);
            if (d < 0 || ++digits > (hex ? 6 : 7))
                return false;
            value = value * (hex ? 16 : 10) + d;
        }

        if (! isAt (';') || digits == 0 || value == 0 || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return false;

        ++pos;
        return true;
    }

    const char* text;
    size_t size;
    size_t pos = 0;
};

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

    // Text that is not UTF-8 is not one of our documents; refusing it also keeps
    // the string conversion from decoding past the end of the block.
    if (length == 0 || length > (size_t) std::numeric_limits<int>::max()
        || ! juce::CharPointer_UTF8::isValidString (start, (int) length))
        return {};

    const auto text = juce::String::fromUTF8 (start, (int) length);

    if (! PlainXmlCheck (text.toRawUTF8(), text.getNumBytesAsUTF8()).accepts (kMaxNestingDepth))
        return {};

    return juce::parseXML (text);
}

//==============================================================================
/** An element may repeat an attribute; the tree then holds the name twice.
    Reading takes the first, but saving writes the last, so a restored state
    would not save as it reads. Only the first of each name is kept. */
void keepFirstOfRepeatedProperties (juce::ValueTree tree)
{
    const int numProperties = tree.getNumProperties();
    std::vector<std::pair<juce::Identifier, juce::var>> firsts;
    std::set<juce::String> seen;

    for (int i = 0; i < numProperties; ++i)
    {
        const auto name = tree.getPropertyName (i);
        if (seen.insert (name.toString()).second)
            firsts.emplace_back (name, tree.getProperty (name));
    }

    if ((int) firsts.size() != numProperties)
    {
        tree.removeAllProperties (nullptr);
        for (const auto& [name, value] : firsts)
            tree.setProperty (name, value, nullptr);
    }

    for (auto child : tree)
        keepFirstOfRepeatedProperties (child);
}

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
    const auto xml = readStateElement (data, sizeInBytes);
    if (xml == nullptr)
        return;

    juce::ValueTree document, parameters, privateTree;

    if (xml->getTagName().equalsIgnoreCase (kRootType))
    {
        document = juce::ValueTree::fromXml (*xml);
        keepFirstOfRepeatedProperties (document);
        parameters = document.getChildWithName (kParametersType);
        privateTree = document.getChildWithName (kPrivateType);
    }
    else if (xml->getTagName().equalsIgnoreCase (kParametersType))
    {
        parameters = juce::ValueTree::fromXml (*xml);
        keepFirstOfRepeatedProperties (parameters);
    }

    if (! parameters.isValid())
        return;

    auto state = makeParameterState (parameters, apvts);
    addMissingParameters (state, apvts);
    apvts.replaceState (state);
    applyPrivateStateTree (privateTree);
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
