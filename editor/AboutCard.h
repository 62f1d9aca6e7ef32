#pragma once
// The about card's fixed texts and addresses, where the system keeps crash
// reports, and the arithmetic of the version row. Pure, apart from the
// folder lookup reading the file system; any thread.
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <functional>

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

/** Folders where Linux systems keep crash reports, in the order tried:
    apport's (Debian, Ubuntu), then systemd-coredump's store. */
inline const std::array<const char*, 2> crashReportFolders { "/var/crash", "/var/lib/systemd/coredump" };

/** The first crash-report folder that exists as a folder, or empty when none
    does (then the link does nothing). `isFolder` is the check, replaceable
    for tests. */
juce::String findCrashReportFolder (const std::function<bool (const juce::String&)>& isFolder);
juce::String findCrashReportFolder();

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
