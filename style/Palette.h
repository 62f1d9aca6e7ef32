#pragma once
// The product's named colours, shared by the look-and-feels, the editor and the
// preset strip. Constant for the life of the module; any thread may read them,
// though only the message thread paints.
#include <juce_graphics/juce_graphics.h>

/** The palette. `VLMLookAndFeel` derives from it, so every colour is reachable
    as `VLMLookAndFeel::bg` and so on; code that draws without the look-and-feel
    can include this header alone. Members are listed in their initialisation
    order. */
struct VLMPalette
{
    static inline const juce::Colour bg             { 0xFF0A0A0Au };
    static inline const juce::Colour surface        { 0xFF101010u };
    static inline const juce::Colour raised         { 0xFF1A1B1Cu };
    static inline const juce::Colour border         { 0xFF262626u };
    static inline const juce::Colour text           { 0xFFD8D8D5u };
    static inline const juce::Colour muted          { 0xFF565654u };
    static inline const juce::Colour dim            { 0xFF707070u };
    static inline const juce::Colour headerLabel    { 0xFFA6A6A2u };
    static inline const juce::Colour headerMuted    { 0xFF6E6E6Cu };
    static inline const juce::Colour accent         { 0xFF3D7CE0u };
    static inline const juce::Colour accentGn       { 0xFF5ED66Au };
    static inline const juce::Colour accentPk       { 0xFFE05C9Eu };
    static inline const juce::Colour truePeakActive { 0xFF96B5E3u };
    static inline const juce::Colour charClean      { 0xFFFFFFFFu };
    static inline const juce::Colour charSoft       { 0xFF3D7CE0u };
    static inline const juce::Colour charWarm       { 0xFFF5E8D0u };
    static inline const juce::Colour charPunchy     { 0xFFFFE0FFu };
    static inline const juce::Colour charVintage    { 0xFFB8F8FFu };
    static inline const juce::Colour mSeg           { 0xFFFFFFFFu };
    static inline const juce::Colour mDim           { 0xFF303234u };
    static inline const juce::Colour clipR          { 0xFFD84A4Au };
};
