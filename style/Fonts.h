#pragma once
// The product's text faces and header logo, loaded once from the resources
// compiled into the plug-in. Message thread only (the first call of get()
// is guarded like any function-local static).
#include <juce_graphics/juce_graphics.h>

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
    JUCE_DECLARE_NON_COPYABLE (Fonts)
};
