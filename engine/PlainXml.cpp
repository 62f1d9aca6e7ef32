// Parses outside XML text (saved states, preset files) only when it is plain
// XML that the framework's parser reads exactly as written. Pure; any thread.
#include "engine/PlainXml.h"

#include <cstring>
#include <limits>

namespace velmora
{
namespace
{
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

/** Strict UTF-8: no overlong forms, no encoded surrogates, nothing past
    U+10FFFF. The framework's own check lets an encoded surrogate through, and
    a document holding one reads but cannot be written back as XML. */
bool isStrictUtf8 (const unsigned char* s, size_t n) noexcept
{
    for (size_t i = 0; i < n;)
    {
        const unsigned c = s[i];
        if (c < 0x80)
        {
            ++i;
            continue;
        }

        size_t length = 0;
        unsigned low = 0x80, high = 0xbf; // allowed range of the second byte
        if (c >= 0xc2 && c <= 0xdf)
            length = 2;
        else if (c >= 0xe0 && c <= 0xef)
        {
            length = 3;
            if (c == 0xe0)
                low = 0xa0;
            else if (c == 0xed)
                high = 0x9f;
        }
        else if (c >= 0xf0 && c <= 0xf4)
        {
            length = 4;
            if (c == 0xf0)
                low = 0x90;
            else if (c == 0xf4)
                high = 0x8f;
        }
        else
            return false;

        if (n - i < length || s[i + 1] < low || s[i + 1] > high)
            return false;
        for (size_t k = 2; k < length; ++k)
            if ((s[i + k] & 0xc0) != 0x80)
                return false;
        i += length;
    }
    return true;
}
} // namespace

std::unique_ptr<juce::XmlElement> parsePlainXml (const char* utf8, size_t numBytes)
{
    // Text that is not UTF-8 is not one of our documents; refusing it also keeps
    // the string conversion from decoding past the end of the bytes.
    if (utf8 == nullptr || numBytes == 0 || numBytes > (size_t) std::numeric_limits<int>::max()
        || std::memchr (utf8, 0, numBytes) != nullptr
        || ! isStrictUtf8 (reinterpret_cast<const unsigned char*> (utf8), numBytes))
        return {};

    const auto text = juce::String::fromUTF8 (utf8, (int) numBytes);

    if (! PlainXmlCheck (text.toRawUTF8(), text.getNumBytesAsUTF8()).accepts (kMaxNestingDepth))
        return {};

    return juce::parseXML (text);
}
} // namespace velmora
