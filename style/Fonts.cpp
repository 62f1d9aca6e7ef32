// The font provider and the checks that keep bad resource bytes away from the
// framework's loaders. Message thread only.
#include "style/Fonts.h"

#include <BinaryData.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>

namespace
{
constexpr float kStoredHeight = 14.0f;
constexpr const char* kDefaultSans = "<Sans-Serif>";

juce::uint32 bigEndian32 (const juce::uint8* p) noexcept
{
    return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | (juce::uint32) p[3];
}

/** True when the font file's table directory is complete and every table it
    lists lies inside the bytes: a file cut short anywhere is refused, even
    where FreeType would still open what is left. */
bool tablesLieInside (const juce::uint8* bytes, size_t size) noexcept
{
    if (size < 12)
        return false;

    const size_t numTables = ((size_t) bytes[4] << 8) | bytes[5];
    if (numTables == 0 || size < 12 + 16 * numTables)
        return false;

    for (size_t i = 0; i < numTables; ++i)
    {
        const auto* entry = bytes + 12 + 16 * i;
        const auto offset = (juce::uint64) bigEndian32 (entry + 8);
        const auto length = (juce::uint64) bigEndian32 (entry + 12);
        if (offset + length > size)
            return false;
    }

    return true;
}

/** True when the bytes are a whole font file that FreeType opens as a
    scalable face with a Unicode character map and whose every glyph outline
    loads. The framework's Linux loader never reports failure: it dereferences
    a face that did not open (or has no character map) and silently draws
    nothing for glyphs it cannot load. */
bool isUsableOutlineFont (const void* data, int size)
{
    if (data == nullptr || size <= 0 || ! tablesLieInside (static_cast<const juce::uint8*> (data), (size_t) size))
        return false;

    FT_Library library = nullptr;
    if (FT_Init_FreeType (&library) != 0)
        return false;

    bool usable = false;
    FT_Face face = nullptr;

    if (FT_New_Memory_Face (library, static_cast<const FT_Byte*> (data), (FT_Long) size, 0, &face) == 0)
    {
        usable = (face->face_flags & FT_FACE_FLAG_SCALABLE) != 0
              && face->num_charmaps > 0
              && FT_Select_Charmap (face, FT_ENCODING_UNICODE) == 0
              && face->num_glyphs > 0
              && face->family_name != nullptr;

        for (FT_Long glyph = 0; usable && glyph < face->num_glyphs; ++glyph)
            usable = FT_Load_Glyph (face, (FT_UInt) glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) == 0
                  && face->glyph->format == FT_GLYPH_FORMAT_OUTLINE;

        FT_Done_Face (face);
    }

    FT_Done_FreeType (library);
    return usable;
}

//==============================================================================
juce::uint32 crc32 (const juce::uint8* bytes, size_t length) noexcept
{
    static const auto table = []
    {
        std::array<juce::uint32, 256> t {};
        for (juce::uint32 n = 0; n < 256; ++n)
        {
            auto c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();

    juce::uint32 c = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i)
        c = table[(c ^ bytes[i]) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

/** True for a complete, intact, non-interlaced 8-bit RGB or RGBA PNG: the
    signature, IHDR first, every chunk inside the data with a matching CRC, no
    unknown critical chunk, consecutive IDAT chunks that inflate to exactly the
    rows the header announces, each with a valid filter type, and IEND last.
    Debian's JUCE uses the system libpng with an error handler that returns,
    so libpng aborts the process on any data it rejects; only what passes
    here reaches it. */
bool isIntactPng (const void* data, int size)
{
    static constexpr juce::uint8 signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };

    if (data == nullptr || size < 8 + 25 + 12)
        return false;

    auto* bytes = static_cast<const juce::uint8*> (data);
    if (std::memcmp (bytes, signature, sizeof (signature)) != 0)
        return false;

    juce::uint32 width = 0, height = 0, channels = 0;
    juce::MemoryBlock compressed;
    bool sawIdat = false, idatEnded = false, sawEnd = false;

    for (size_t pos = 8; ! sawEnd;)
    {
        if ((size_t) size - pos < 12)
            return false;

        const auto length = bigEndian32 (bytes + pos);
        const auto* type = bytes + pos + 4;
        const auto* body = bytes + pos + 8;

        if (length > (juce::uint32) size || (size_t) length > (size_t) size - pos - 12)
            return false;
        if (crc32 (type, (size_t) length + 4) != bigEndian32 (body + length))
            return false;

        const auto isType = [type] (const char* name) { return std::memcmp (type, name, 4) == 0; };
        const bool first = pos == 8;

        if (first != isType ("IHDR"))
            return false;

        if (isType ("IHDR"))
        {
            if (length != 13)
                return false;
            width = bigEndian32 (body);
            height = bigEndian32 (body + 4);
            const auto depth = body[8], colourType = body[9];
            channels = colourType == 6 ? 4u : colourType == 2 ? 3u : 0u;
            if (width == 0 || height == 0 || width > 4096 || height > 4096 || depth != 8 || channels == 0
                || body[10] != 0 || body[11] != 0 || body[12] != 0)
                return false;
        }
        else if (isType ("IDAT"))
        {
            if (idatEnded)
                return false;
            sawIdat = true;
            compressed.append (body, length);
        }
        else if (isType ("IEND"))
        {
            sawEnd = true;
        }
        else if ((type[0] & 0x20) == 0) // an unknown critical chunk
        {
            return false;
        }

        if (sawIdat && ! isType ("IDAT"))
            idatEnded = true;

        pos += (size_t) length + 12;
    }

    if (! sawIdat)
        return false;

    const auto rowBytes = (size_t) width * channels + 1;
    const auto expected = rowBytes * height;

    juce::HeapBlock<juce::uint8> rows (expected + 1);
    juce::GZIPDecompressorInputStream inflater (new juce::MemoryInputStream (compressed, false), true,
                                                juce::GZIPDecompressorInputStream::zlibFormat);
    size_t got = 0;
    while (got <= expected)
    {
        const auto n = inflater.read (rows + got, (int) (expected + 1 - got));
        if (n <= 0)
            break;
        got += (size_t) n;
    }

    if (got != expected)
        return false;

    for (size_t row = 0; row < height; ++row)
        if (rows[row * rowBytes] > 4)
            return false;

    return true;
}
} // namespace

//==============================================================================
Fonts::Fonts (const Sources& sources)
{
    tryLoad (regularFace, sources.regular, sources.regularSize);
    tryLoad (mediumFace, sources.medium, sources.mediumSize);
    logoImage = decodeLogo (sources.logo, sources.logoSize);
}

Fonts::Sources Fonts::embedded() noexcept
{
    return { BinaryData::ManropeRegular_ttf, BinaryData::ManropeRegular_ttfSize,
             BinaryData::ManropeMedium_ttf, BinaryData::ManropeMedium_ttfSize,
             BinaryData::quillmaraudiologo_png, BinaryData::quillmaraudiologo_pngSize };
}

void Fonts::tryLoad (juce::Font& target, const void* data, int size)
{
    if (! isUsableOutlineFont (data, size))
        return;

    auto typeface = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
    if (typeface == nullptr)
        return;

    juce::Font font (typeface);
    font.setHeight (kStoredHeight);
    target = font;
}

juce::Image Fonts::decodeLogo (const void* data, int size)
{
    if (! isIntactPng (data, size))
        return {};

    juce::MemoryInputStream in (data, (size_t) size, false);
    return juce::PNGImageFormat().decodeImage (in);
}

juce::Font Fonts::regular (float height) const
{
    if (regularFace.getTypefaceName() == kDefaultSans)
        return juce::Font (kStoredHeight, juce::Font::plain).withHeight (height);

    return regularFace.withHeight (height);
}

juce::Font Fonts::medium (float height) const
{
    if (mediumFace.getTypefaceName() == kDefaultSans)
        return juce::Font (kDefaultSans, "Bold", kStoredHeight).withHeight (height);

    return mediumFace.withHeight (height);
}

bool Fonts::hasGlyphsFor (juce::Typeface& typeface, const juce::String& text)
{
    // The framework draws a character a face has no glyph for with the
    // face's first glyph, its box. A character of the last private-use plane
    // has a glyph in no text face, so it shows what that box looks like.
    juce::Path box;
    typeface.getOutlineForGlyph (0x10FFFD, box);

    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    typeface.getGlyphPositions (text, glyphs, offsets);

    int index = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++index)
    {
        const auto c = p.getAndAdvance();
        if (c <= ' ')
            continue;
        if (index >= glyphs.size())
            return false;

        juce::Path glyph;
        typeface.getOutlineForGlyph (glyphs[index], glyph);
        if (glyph == box)
            return false;
    }

    return true;
}

juce::String Fonts::coveringFamily (juce::Typeface* own, const juce::String& text) const
{
    // A character no installed face has leaves every text holding it in the
    // font's own face; once known, such text is not searched for again (a
    // name typed letter by letter after an emoji would search on every key).
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (uncoverable.count (p.getAndAdvance()) > 0)
            return {};

    if (installedFamilies.isEmpty())
    {
        installedFamilies.add (juce::Font::getDefaultSansSerifFontName());
        installedFamilies.addArray (juce::Font::findAllTypefaceNames());
    }

    const auto firstHaving = [this] (const juce::String& characters)
    {
        for (const auto& name : installedFamilies)
            if (auto face = juce::Font (name, 12.0f, juce::Font::plain).getTypefacePtr(); face != nullptr && hasGlyphsFor (*face, characters))
                return name;
        return juce::String();
    };

    if (auto family = firstHaving (text); family.isNotEmpty())
        return family;

    // No face has them all: note the characters that no face has at all.
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = juce::String::charToString (p.getAndAdvance());
        if (c[0] > ' ' && uncoverable.count (c[0]) == 0 && (own == nullptr || ! hasGlyphsFor (*own, c))
            && firstHaving (c).isEmpty())
            uncoverable.insert (c[0]);
    }
    return {};
}

juce::Font Fonts::coveringFont (const juce::Font& font, const juce::String& text) const
{
    if (text.isEmpty())
        return font;

    // Faces differ in what they cover, so the choice is kept per face and text.
    const auto key = font.getTypefaceName() + "\n" + font.getTypefaceStyle() + "\n" + text;
    auto found = coveringFamilies.find (key);
    if (found == coveringFamilies.end())
    {
        juce::String family;
        if (auto own = font.getTypefacePtr(); own == nullptr || ! hasGlyphsFor (*own, text))
            family = coveringFamily (own.get(), text);
        if (coveringFamilies.size() >= 512) // names typed letter by letter; a bound, not a cache policy
            coveringFamilies.clear();
        found = coveringFamilies.emplace (key, family).first;
    }

    if (found->second.isEmpty())
        return font;

    return juce::Font (found->second, font.getHeight(), juce::Font::plain).withExtraKerningFactor (font.getExtraKerningFactor());
}
