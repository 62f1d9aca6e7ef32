// Version texts of the update check: parsing, order and canonical form. Pure;
// any thread.
#include "update/VersionText.h"

namespace QuillmarUpdate
{
namespace
{
/** 1 to 9 ASCII digits (so the value always fits an int), leading zeros allowed. */
bool readPart (const juce::String& piece, int& value)
{
    const auto length = piece.length();

    // Capping at nine digits keeps the largest value, 999999999, inside an int; the lower bound
    // rejects an empty piece such as the middle of "1..2".
    if (length < 1 || length > 9)
        return false;

    int result = 0;

    for (auto p = piece.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c < '0' || c > '9')
            return false;

        // Leading zeros are harmless: "007" gives 0, 0, then 7.
        result = result * 10 + (int) (c - '0');
    }

    // `value` is written only on success.
    value = result;
    return true;
}
} // namespace

ParsedVersion parseVersion (const juce::String& text)
{
    auto t = text.trim();

    // Only one prefix letter is dropped, so "vv1.2.3" keeps a "v" in its first piece and fails.
    if (t.startsWithChar ('v') || t.startsWithChar ('V'))
        t = t.substring (1);

    if (t.isEmpty())
        return {};

    juce::StringArray pieces;
    pieces.addTokens (t, ".", "");

    ParsedVersion version;

    // On any failure the partly filled `version` is discarded and a default, invalid one returned.
    if (pieces.size() != 3
        || ! readPart (pieces[0], version.major)
        || ! readPart (pieces[1], version.minor)
        || ! readPart (pieces[2], version.patch))
        return {};

    version.valid = true;
    return version;
}

int compareVersions (const ParsedVersion& a, const ParsedVersion& b) noexcept
{
    // Comparison is numeric, not textual: 1.10.0 against 1.9.9 returns 1 at the minor part.
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    return 0;
}

juce::String formatVersion (const ParsedVersion& version)
{
    // "v01.02.003" parses to 1, 2, 3 and formats as "1.2.3".
    return juce::String (version.major) + "." + juce::String (version.minor) + "." + juce::String (version.patch);
}
} // namespace QuillmarUpdate
