#pragma once
// Parsing of XML text that comes from outside (a host's saved state, a preset
// file). Pure; callable from any thread.
#include <juce_core/juce_core.h>

#include <memory>

namespace velmora
{
/** The document element of UTF-8 text, or nothing when the text is empty,
    holds a zero byte, is not valid UTF-8, or is not plain XML.

    The framework's parser is lenient and recursive: it expands entities
    declared in a DTD (one that refers to itself recurses without end, an
    external one is read from wherever it points) and descends once per
    nested element. Only plain XML is handed to it: declaration, comments and
    processing instructions before the root, elements with quoted attributes,
    text, CDATA, comments, the five named references and well-formed numeric
    ones, ASCII markup, at most 64 levels deep. */
std::unique_ptr<juce::XmlElement> parsePlainXml (const char* utf8, size_t numBytes);
} // namespace velmora
