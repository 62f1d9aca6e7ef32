#pragma once
// Spreads a text out for the small capitals of the about card: one space
// between letters, two between words. Pure; any thread.
#include <juce_core/juce_core.h>

/** Splits at every single space (consecutive spaces give empty words between
    them), puts two spaces between words and one between neighbouring
    characters (code points, not bytes). An empty text stays empty. */
inline juce::String letterSpaced (const juce::String& text)
{
    juce::StringArray words;
    words.addTokens (text, " ", {});

    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8() * 2 + (size_t) words.size() * 2);

    for (int w = 0; w < words.size(); ++w)
    {
        if (w > 0)
            result << "  ";

        auto p = words[w].getCharPointer();
        for (bool first = true; ! p.isEmpty(); first = false)
        {
            if (! first)
                result << ' ';
            result += p.getAndAdvance();
        }
    }

    return result;
}
