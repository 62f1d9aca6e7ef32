#pragma once
// The product's text faces and header logo, loaded once from the resources
// compiled into the plug-in. Message thread only (the first call of get()
// is guarded like any function-local static).
#include <juce_graphics/juce_graphics.h>

#include <map>
#include <set>

/** Hands out the embedded regular and medium faces at any height. A face that
    does not load leaves the system's sans-serif face in its place (bold for the
    medium face); a logo that does not decode leaves `logoImage` invalid. */
class Fonts
{
public:
    /** Font and logo bytes with their sizes; the embedded ones in the plug-in,
        anything at all in tests. */
    struct Sources
    {
        const void* regular = nullptr;
        int regularSize = 0;
        const void* medium = nullptr;
        int mediumSize = 0;
        const void* logo = nullptr;
        int logoSize = 0;
    };

    /** The one object of the module, built from the embedded resources on first use. */
    static Fonts& get()
    {
        static Fonts instance { embedded() };
        return instance;
    }

    explicit Fonts (const Sources& sources);

    /** The regular face at exactly the given height. */
    juce::Font regular (float height) const;
    /** The medium face at exactly the given height. */
    juce::Font medium (float height) const;

    /** The font to draw `text` in: `font` itself when its face has a glyph
        for every character of the text; otherwise the same height and kerning
        in the system's default sans-serif face, or else in the first installed
        face, that has them all. The framework draws a character its face lacks
        as the face's empty box and, on Linux, looks in no other face. When no
        face has them all (emoji), `font`. Message thread; the choice is kept
        per text. */
    juce::Font coveringFont (const juce::Font& font, const juce::String& text) const;

    /** Whether the typeface draws every character of the text as a glyph of
        its own rather than as its box for a missing one. */
    static bool hasGlyphsFor (juce::Typeface& typeface, const juce::String& text);

    /** Fills `target` with the face in the given bytes at height 14; leaves it
        unchanged when the bytes are missing or not a usable outline font. */
    static void tryLoad (juce::Font& target, const void* data, int size);

    /** The logo's image, or an invalid image when the bytes are not a complete,
        intact PNG. */
    static juce::Image decodeLogo (const void* data, int size);

    /** The faces and logo compiled into the plug-in. */
    static Sources embedded() noexcept;

    juce::Font regularFace;
    juce::Font mediumFace;
    juce::Image logoImage;

private:
    /** The first installed family with a glyph for every character of the
        text, or none. */
    juce::String coveringFamily (juce::Typeface* own, const juce::String& text) const;

    /** Face and text to the family that draws it (empty: keep the font's own). */
    mutable std::map<juce::String, juce::String> coveringFamilies;
    /** Characters no installed face has a glyph for. */
    mutable std::set<juce::juce_wchar> uncoverable;
    /** The system's default sans-serif family, then every installed one. */
    mutable juce::StringArray installedFamilies;

    JUCE_DECLARE_NON_COPYABLE (Fonts)
};
