#pragma once
// The one way the window opens anything outside itself: a web page, a mail
// message or a folder. Every link of the window goes through openLink, so a
// test can replace the opener and see the addresses without a browser.
// Message thread only.
#include <juce_core/juce_core.h>

#include <functional>

namespace velmora::editor
{
/** Something to open: a web or mailto address, or an absolute folder path. */
struct Link
{
    enum class Kind
    {
        webPage, // https: or mailto: address, opened by the default browser or mail program
        folder   // shown by the file manager
    };

    Kind kind = Kind::webPage;
    juce::String target;

    bool operator== (const Link& other) const { return kind == other.kind && target == other.target; }
};

using LinkOpener = std::function<void (const Link&)>;

/** Hands the link to the current opener. */
void openLink (const Link& link);

/** Puts a new opener in place and returns the one it replaces; an empty
    function puts the system's opener back. For tests. */
LinkOpener replaceLinkOpener (LinkOpener opener);

/** The system's opener. On Linux it starts xdg-open (found on PATH) with the
    target as its one argument, with no shell in between, so no character of a
    target is ever read as a command; it waits for nothing. Does nothing when
    xdg-open cannot be found. */
void openWithSystem (const Link& link);
} // namespace velmora::editor
