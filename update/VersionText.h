#pragma once
// Reading and ordering the version texts of the update check: the built-in
// version and the one the feed publishes. Pure functions, callable from any
// thread.
#include <juce_core/juce_core.h>

namespace QuillmarUpdate
{
/** A version of three numbers; the numbers mean nothing when `valid` is false. */
struct ParsedVersion
{
    int major = 0;
    int minor = 0;
    int patch = 0;
    bool valid = false;
};

/** Accepts exactly three dot-separated runs of 1 to 9 ASCII digits, after
    trimming white space and dropping one leading "v" or "V". Anything else
    (two or four parts, empty parts, signs, spaces, suffixes) is invalid. */
ParsedVersion parseVersion (const juce::String& text);

/** Negative, zero or positive as a is older than, equal to or newer than b,
    comparing major, then minor, then patch. Both must be valid. */
int compareVersions (const ParsedVersion& a, const ParsedVersion& b) noexcept;

/** The canonical text "major.minor.patch", without prefix or leading zeros. */
juce::String formatVersion (const ParsedVersion& version);
} // namespace QuillmarUpdate
