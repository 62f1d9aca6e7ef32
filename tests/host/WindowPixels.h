#pragma once
// Reads back what a window shows on the X display (kept apart from JUCE's
// headers: Xlib's macros clash with them). Message thread of the test only.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace velmora::test
{
/** A window's pixels as 0xRRGGBB, row by row. */
struct WindowPixels
{
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb;

    std::uint32_t at (int x, int y) const { return rgb[(size_t) (y * width + x)]; }
    /** Width and height of the bounding box, from the top-left corner, of the
        pixels that are not black. */
    std::pair<int, int> drawnExtent() const;
};

/** The window's pixels, its children's included; empty when unreadable. */
WindowPixels readWindowPixels (unsigned long xWindowId);
/** One pixel of the window as 0xRRGGBB; 0 outside it or when unreadable. */
std::uint32_t readWindowPixel (unsigned long xWindowId, int x, int y);

/** The first viewable window anywhere on the display whose name is `name`;
    0 when there is none (yet). */
unsigned long findWindowNamed (const char* name);

/** Creates the atoms of the window manager's close protocol on the display
    and keeps them there while it lives. JUCE looks them up once, only if they
    exist, so an application started on a display without a window manager
    ignores close requests; and a virtual display forgets its atoms whenever
    its last client leaves, so this holds a connection open. */
class CloseProtocolAtoms
{
public:
    CloseProtocolAtoms();
    ~CloseProtocolAtoms();
    CloseProtocolAtoms (const CloseProtocolAtoms&) = delete;
    CloseProtocolAtoms& operator= (const CloseProtocolAtoms&) = delete;

private:
    void* display = nullptr;
};

/** Asks the window's application to close it, as a window manager's close
    button does (WM_DELETE_WINDOW); false when the message could not be sent. */
bool askToClose (unsigned long xWindowId);

/** Real input through the X server (its XTEST extension), as a user's mouse
    and keyboard give it: the window under the pointer and the window with the
    input focus receive it as they would from the devices. Positions are
    screen coordinates. Each returns false when the display or the extension
    is not there. */
bool movePointerTo (int x, int y);
bool clickAt (int x, int y, int button = 1);
/** A key by its X name ("Return", "Escape", "Tab", "Up", "a"), pressed and
    released, with Shift held when asked. */
bool pressKey (const char* keyName, bool withShift = false);
/** Types text key by key: letters (Shift for capitals), digits and spaces;
    other characters go by their unshifted key. */
bool typeText (const char* text);

/** The on-screen bounds of every viewable top-level window. */
struct ScreenRect
{
    unsigned long window = 0;
    int x = 0, y = 0, width = 0, height = 0;
};
std::vector<ScreenRect> topLevelWindows();

/** Logs nothing and carries on after X protocol errors, as a host application
    does (JUCE installs its own handler only in stand-alone applications, and
    with no window manager some of the atoms it asks about do not exist). */
void tolerateXErrors();
} // namespace velmora::test
