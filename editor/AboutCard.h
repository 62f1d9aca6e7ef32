#pragma once
// The about card's fixed texts and addresses, where the system keeps crash
// reports, and the arithmetic of the version row. Pure, apart from the
// folder lookup reading the file system; any thread.
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <functional>
#include <vector>

namespace velmora::editor::about
{
/** The version the card and the support mail name: the build's. */
inline juce::String currentVersion() { return JucePlugin_VersionString; }

/** The maker's web site (the build's company website) and support address,
    fixed in the product: nothing a user or a server sends can change what a
    link opens. */
inline juce::String siteUrl() { return juce::String (JucePlugin_ManufacturerWebsite) + "/"; }
inline juce::String siteDomain() { return juce::URL (JucePlugin_ManufacturerWebsite).getDomain(); }
inline juce::String guideUrl() { return siteUrl() + "velmora-user-guide.html"; }
inline juce::String supportAddress() { return "support@" + siteDomain(); }

/** The support mail: the address with a subject naming the version (the
    version is digits and dots, so it needs no escaping). */
inline juce::String supportMailUrl()
{
    return "mailto:" + supportAddress() + "?subject=Velmora%20v" + currentVersion() + "%20Support";
}

/** Where the system keeps crash reports: apport's folder (Debian, Ubuntu), which
    holds one text report per crash, ready to attach to a support mail. */
inline const juce::String crashReportFolder = "/var/crash";

/** The crash-report folder when it exists as a folder, else empty (then the
    link does nothing). `isFolder` is the check, replaceable for tests. */
juce::String existingCrashReportFolder (const std::function<bool (const juce::String&)>& isFolder);
juce::String existingCrashReportFolder();

/** A line of text the card paints centred in a row of its own, in the
    regular or medium face at `height` times the window's scale. */
struct CardLine
{
    int row = 0; // 1 to 16, top to bottom
    juce::String text;
    bool medium = false;
    float height = 0.0f;
    juce::Colour colour;

    juce::Font font (float scale) const;
};

/** The row that shows the version; once a newer version is known it is drawn
    in three pieces instead of its line. */
inline constexpr int kVersionRow = 11;

/** Every line the card paints, top to bottom, the version row as it reads
    while no newer version is known. */
std::vector<CardLine> cardLines();

/** The version row's three pieces once a newer version is known. */
struct VersionRow
{
    juce::String current, separator, newer;
};
VersionRow versionRowTexts (const juce::String& latestVersion);

/** The three pieces' boxes, side by side, centred as a group on the content's
    integer centre; `widths` are the measured widths, already rounded up. */
std::array<juce::Rectangle<float>, 3> versionRowBoxes (const juce::Rectangle<int>& content,
                                                       const juce::Rectangle<int>& row,
                                                       const std::array<int, 3>& widths) noexcept;
} // namespace velmora::editor::about
