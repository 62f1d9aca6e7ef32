// The palette, the font provider with its fallbacks, the logo decoder and
// letterSpaced.
#include <gtest/gtest.h>

#include "style/Fonts.h"
#include "style/LetterSpacing.h"
#include "style/Palette.h"

#include <BinaryData.h>

#include <random>
#include <vector>

namespace
{
std::vector<char> bytesOf (const void* data, int size)
{
    // Copies the data so cases can cut or alter their bytes without touching the embedded
    // resources.
    auto* p = static_cast<const char*> (data);
    return { p, p + size };
}

/** Draws a line of text with the font, as the first paint would; the faults
    this guards against crashed here. */
void drawWith (const juce::Font& font)
{
    // A cleared 120 by 30 ARGB image, large enough for one line of text.
    juce::Image image (juce::Image::ARGB, 120, 30, true);
    juce::Graphics g (image);
    g.setFont (font);
    g.setColour (juce::Colours::white);
    g.drawText ("Velmora 0.5 dB", image.getBounds(), juce::Justification::centred, true);
}

Fonts::Sources withRegular (const std::vector<char>& bytes)
{
    // Starts from the embedded sources and replaces only the regular face; an empty vector becomes
    // a null pointer with size 0.
    auto sources = Fonts::embedded();
    sources.regular = bytes.empty() ? nullptr : bytes.data();
    sources.regularSize = (int) bytes.size();
    return sources;
}

Fonts::Sources withMedium (const std::vector<char>& bytes)
{
    // Same as withRegular, but only the medium face is replaced.
    auto sources = Fonts::embedded();
    sources.medium = bytes.empty() ? nullptr : bytes.data();
    sources.mediumSize = (int) bytes.size();
    return sources;
}
} // namespace

TEST (Palette, ValuesAndIdentities)
{
    // Each colour is compared as a full ARGB word, alpha included.
    const std::pair<juce::Colour, juce::uint32> table[] = {
        { VLMPalette::bg, 0xFF0A0A0A },          { VLMPalette::surface, 0xFF101010 },
        { VLMPalette::raised, 0xFF1A1B1C },      { VLMPalette::border, 0xFF262626 },
        { VLMPalette::text, 0xFFD8D8D5 },        { VLMPalette::muted, 0xFF565654 },
        { VLMPalette::dim, 0xFF707070 },         { VLMPalette::headerLabel, 0xFFA6A6A2 },
        { VLMPalette::headerMuted, 0xFF6E6E6C }, { VLMPalette::accent, 0xFF3D7CE0 },
        { VLMPalette::accentGn, 0xFF5ED66A },    { VLMPalette::accentPk, 0xFFE05C9E },
        { VLMPalette::truePeakActive, 0xFF96B5E3 },
        { VLMPalette::charClean, 0xFFFFFFFF },   { VLMPalette::charSoft, 0xFF3D7CE0 },
        { VLMPalette::charWarm, 0xFFF5E8D0 },    { VLMPalette::charPunchy, 0xFFFFE0FF },
        { VLMPalette::charVintage, 0xFFB8F8FF }, { VLMPalette::mSeg, 0xFFFFFFFF },
        { VLMPalette::mDim, 0xFF303234 },        { VLMPalette::clipR, 0xFFD84A4A },
    };
    for (auto& [colour, argb] : table)
        EXPECT_EQ (colour.getARGB(), argb);

    // Three colours must also stay equal to other colours, not just to the same number.
    EXPECT_EQ (VLMPalette::charSoft, VLMPalette::accent);
    EXPECT_EQ (VLMPalette::charClean, juce::Colours::white);
    EXPECT_EQ (VLMPalette::mSeg, juce::Colours::white);
}

TEST (Fonts, EmbeddedFacesLoadAsManropeRegularAndMedium)
{
    auto& fonts = Fonts::get();
    // get returns one shared instance: two calls give the same address.
    EXPECT_EQ (&fonts, &Fonts::get());

    EXPECT_EQ (fonts.regularFace.getTypefaceName(), "Manrope");
    EXPECT_EQ (fonts.regularFace.getTypefaceStyle(), "Regular");
    EXPECT_EQ (fonts.mediumFace.getTypefaceName(), "Manrope");
    EXPECT_EQ (fonts.mediumFace.getTypefaceStyle(), "Medium");
    // The stored faces keep a height of 14 no matter which heights are handed out.
    EXPECT_EQ (fonts.regularFace.getHeight(), 14.0f);
    EXPECT_EQ (fonts.mediumFace.getHeight(), 14.0f);

    // The medium face is wider than the regular one: the two are really different faces.
    EXPECT_GT (fonts.medium (20.0f).getStringWidthFloat ("VELMORA"),
               fonts.regular (20.0f).getStringWidthFloat ("VELMORA"));

    // The faces are the embedded bytes, never a font found on the machine.
    EXPECT_EQ (fonts.regular (12.0f).getTypefacePtr().get(), fonts.regularFace.getTypefacePtr().get());
    // The exact sizes pin the embedded font files; replacing either file changes these numbers.
    EXPECT_EQ (BinaryData::ManropeRegular_ttfSize, 135764);
    EXPECT_EQ (BinaryData::ManropeMedium_ttfSize, 136868);
}

TEST (Fonts, RequestedHeightsComeBackExactly)
{
    auto& fonts = Fonts::get();
    // Fractional heights included: the requested height must come back exactly, not rounded.
    for (float h : { 6.8f, 8.0f, 8.5f, 9.0f, 10.0f, 10.2f, 10.5f, 12.0f, 13.0f, 15.0f, 17.0f, 18.0f, 24.0f, 42.5f })
    {
        EXPECT_EQ (fonts.regular (h).getHeight(), h);
        EXPECT_EQ (fonts.medium (h).getHeight(), h);
        EXPECT_EQ (fonts.regular (h).getTypefaceName(), "Manrope");
    }
    // Handing out fonts never changes the stored ones.
    EXPECT_EQ (fonts.regularFace.getHeight(), 14.0f);
    EXPECT_EQ (fonts.mediumFace.getHeight(), 14.0f);
}

TEST (Fonts, BadFaceBytesFallBackToTheSystemSansSerifWithoutCrashing)
{
    const auto regular = bytesOf (BinaryData::ManropeRegular_ttf, BinaryData::ManropeRegular_ttfSize);

    // 4000 bytes from a fixed seed, so the junk is the same on every run.
    std::vector<char> junk (4000);
    std::mt19937 rng (7);
    for (auto& b : junk)
        b = (char) rng();

    auto headerOnly = regular;                  // a plausible table directory, nothing behind it
    headerOnly.resize (512);
    auto half = regular;                        // cut in the glyph outlines
    half.resize (regular.size() / 2);
    auto almost = regular;                      // only the last bytes missing
    almost.resize (regular.size() - 64);
    auto zeroed = regular;                      // a readable header over zeroed tables
    // The first 256 bytes stay intact and everything after them becomes zero.
    std::fill (zeroed.begin() + 256, zeroed.end(), 0);

    const std::pair<const char*, std::vector<char>> cases[] = {
        { "empty", {} }, { "junk", junk }, { "header only", headerOnly },
        { "half", half }, { "almost whole", almost }, { "zeroed tables", zeroed },
    };

    for (auto& [name, bytes] : cases)
    {
        SCOPED_TRACE (name);
        {
            // Bad regular bytes give the default sans-serif placeholder face, not bold, at the
            // requested height, while the medium face still loads from the embedded bytes.
            Fonts fonts (withRegular (bytes));
            EXPECT_EQ (fonts.regularFace.getTypefaceName(), "<Sans-Serif>");
            const auto fallback = fonts.regular (10.0f);
            EXPECT_EQ (fallback.getTypefaceName(), "<Sans-Serif>");
            EXPECT_FALSE (fallback.isBold());
            EXPECT_EQ (fallback.getHeight(), 10.0f);
            EXPECT_EQ (fonts.medium (10.0f).getTypefaceName(), "Manrope");
            drawWith (fallback);
        }
        {
            // Bad medium bytes fall back to the sans-serif face in bold, at the requested height;
            // the regular face is unaffected.
            Fonts fonts (withMedium (bytes));
            const auto fallback = fonts.medium (10.0f);
            EXPECT_EQ (fallback.getTypefaceName(), "<Sans-Serif>");
            EXPECT_EQ (fallback.getTypefaceStyle(), "Bold");
            EXPECT_EQ (fallback.getHeight(), 10.0f);
            EXPECT_EQ (fonts.regular (10.0f).getTypefaceName(), "Manrope");
            drawWith (fallback);
        }
    }

    // tryLoad leaves the target as it was.
    juce::Font target (22.0f);
    // Neither junk bytes nor a null pointer with a non-zero size may change the target font.
    Fonts::tryLoad (target, junk.data(), (int) junk.size());
    Fonts::tryLoad (target, nullptr, 100);
    EXPECT_EQ (target.getHeight(), 22.0f);
    EXPECT_EQ (target.getTypefaceName(), "<Sans-Serif>");
}

TEST (Fonts, TextInAScriptTheFaceLacksGetsAFaceThatHasIt)
{
    const auto& fonts = Fonts::get();
    // Extra kerning is set so the checks below can confirm that coveringFont carries it over.
    const auto name = fonts.medium (10.5f).withExtraKerningFactor (0.1f);
    const auto utf8 = [] (const char* t) { return juce::String (juce::CharPointer_UTF8 (t)); };
    const auto hebrew = utf8 ("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"); // the system's sans face has it
    const auto unassigned = utf8 ("\xf3\xb0\x80\x80"); // U+F0000, private use: no face has it

    // The embedded face covers this Latin text, but not the hebrew text.
    EXPECT_TRUE (Fonts::hasGlyphsFor (*name.getTypefacePtr(), "Warm Weight *"));
    EXPECT_FALSE (Fonts::hasGlyphsFor (*name.getTypefacePtr(), hebrew));

    // What the product's face draws stays in it.
    EXPECT_EQ (fonts.coveringFont (name, "Warm Weight *").getTypefaceName(), name.getTypefaceName());

    // For text the face lacks, coveringFont picks another face that covers it, keeping the height
    // and kerning factor; the same text picks the same face again.
    const auto other = fonts.coveringFont (name, hebrew + " *");
    EXPECT_NE (other.getTypefaceName(), name.getTypefaceName());
    EXPECT_TRUE (Fonts::hasGlyphsFor (*other.getTypefacePtr(), hebrew + " *"));
    EXPECT_EQ (other.getHeight(), name.getHeight());
    EXPECT_EQ (other.getExtraKerningFactor(), name.getExtraKerningFactor());
    EXPECT_EQ (fonts.coveringFont (name, hebrew + " *").getTypefaceName(), other.getTypefaceName()) << "the same choice again";

    // When no face has the glyphs, the original face is kept, even when part of the text is
    // drawable.
    EXPECT_EQ (fonts.coveringFont (name, unassigned).getTypefaceName(), name.getTypefaceName()) << "no face has it";
    EXPECT_EQ (fonts.coveringFont (name, unassigned + "x").getTypefaceName(), name.getTypefaceName());

    // The choice is the face's own: a text the system's face draws itself
    // still leaves the product's face when that lacks it.
    const juce::Font system (juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::plain);
    const auto latinAndHebrew = hebrew + " Mix";
    ASSERT_TRUE (Fonts::hasGlyphsFor (*system.getTypefacePtr(), latinAndHebrew));
    EXPECT_EQ (fonts.coveringFont (system, latinAndHebrew).getTypefaceName(), system.getTypefaceName());
    EXPECT_NE (fonts.coveringFont (name, latinAndHebrew).getTypefaceName(), name.getTypefaceName());
}

TEST (Fonts, LogoDecodesOnlyFromAnIntactPng)
{
    const auto& logo = Fonts::get().logoImage;
    ASSERT_TRUE (logo.isValid());
    // The decoded logo must have these dimensions and an alpha channel.
    EXPECT_EQ (logo.getWidth(), 391);
    EXPECT_EQ (logo.getHeight(), 99);
    EXPECT_TRUE (logo.hasAlphaChannel());

    // Transparent around the artwork, drawn somewhere inside it.
    EXPECT_EQ (logo.getPixelAt (0, 0).getAlpha(), 0);
    // Counts pixels with alpha above 200; more than 1000 shows that the artwork was really drawn,
    // not left transparent.
    int opaque = 0;
    for (int y = 0; y < logo.getHeight(); ++y)
        for (int x = 0; x < logo.getWidth(); ++x)
            opaque += logo.getPixelAt (x, y).getAlpha() > 200 ? 1 : 0;
    EXPECT_GT (opaque, 1000);

    const auto png = bytesOf (BinaryData::quillmaraudiologo_png, BinaryData::quillmaraudiologo_pngSize);

    std::vector<char> notPng (3000, 'x');
    auto truncated = png;
    truncated.resize (png.size() * 2 / 3);
    auto flipped = png;                         // one bit wrong inside the image data
    // One flipped bit in the middle of the file must also be rejected.
    flipped[flipped.size() / 2] ^= 0x10;
    auto signatureOnly = png;
    signatureOnly.resize (8);

    const std::pair<const char*, std::vector<char>> cases[] = {
        { "not a PNG", notPng }, { "empty", {} }, { "signature only", signatureOnly },
        { "truncated", truncated }, { "flipped bit", flipped },
    };
    for (auto& [name, bytes] : cases)
    {
        SCOPED_TRACE (name);
        // decodeLogo gets a null pointer for empty input and must return an invalid image for
        // every case.
        EXPECT_FALSE (Fonts::decodeLogo (bytes.empty() ? nullptr : bytes.data(), (int) bytes.size()).isValid());

        auto sources = Fonts::embedded();
        // The same bytes given to the constructor must also leave logoImage invalid.
        sources.logo = bytes.data();
        sources.logoSize = (int) bytes.size();
        EXPECT_FALSE (Fonts (sources).logoImage.isValid());
    }
}

TEST (LetterSpacing, Table)
{
    // A space goes between each pair of adjacent non-space characters, and each existing space is
    // doubled: "A B" becomes "A", two spaces, "B". Accented letters count as single characters,
    // not as their UTF-8 bytes.
    const std::pair<const char*, const char*> table[] = {
        { "", "" },
        { "Q", "Q" },
        { "AB", "A B" },
        { "QUILLMAR AUDIO", "Q U I L L M A R  A U D I O" },
        { "A B", "A  B" },
        { "A  B", "A    B" },
        { " A", "  A" },
        { "A ", "A  " },
        { " ", "  " },
        { u8"D\u00c9J\u00c0", u8"D \u00c9 J \u00c0" },
    };
    for (auto& [in, out] : table)
        EXPECT_EQ (letterSpaced (juce::String (juce::CharPointer_UTF8 (in))),
                   juce::String (juce::CharPointer_UTF8 (out)))
            << "'" << in << "'";
}
