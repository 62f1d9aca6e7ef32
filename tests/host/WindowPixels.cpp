// Reads a window's pixels back from the X server, children included.
#include "WindowPixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace velmora::test
{
// Installs a process-wide Xlib error handler that returns 0 and so ignores every error, in place
// of the default handler that ends the process; a request on a window that has gone meanwhile then
// fails quietly instead of stopping the test run.
void tolerateXErrors()
{
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}

// Finds the smallest width and height that cover every non-black pixel (any nonzero RGB): the
// largest x and y seen, each starting from -1, plus one. An all-black image gives {0, 0}; a single
// lit pixel at (4, 2) gives {5, 3}.
std::pair<int, int> WindowPixels::drawnExtent() const
{
    int right = -1, bottom = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (at (x, y) != 0)
            {
                right = std::max (right, x);
                bottom = std::max (bottom, y);
            }
    return { right + 1, bottom + 1 };
}

// Each call opens its own connection, syncs so that requests already sent are handled, grabs the
// whole window in one XGetImage and copies it row by row, keeping only the low 24 bits of each
// pixel as RGB. With no display, a window that cannot be queried or a failed grab, the result is
// returned as default-constructed.
WindowPixels readWindowPixels (unsigned long xWindowId)
{
    WindowPixels pixels;
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return pixels;

    XWindowAttributes attributes {};
    XSync (display, False);
    if (XGetWindowAttributes (display, xWindowId, &attributes) != 0)
    {
        if (XImage* image = XGetImage (display, xWindowId, 0, 0, (unsigned) attributes.width,
                                       (unsigned) attributes.height, AllPlanes, ZPixmap))
        {
            pixels.width = attributes.width;
            pixels.height = attributes.height;
            pixels.rgb.reserve ((size_t) (pixels.width * pixels.height));
            for (int y = 0; y < pixels.height; ++y)
                for (int x = 0; x < pixels.width; ++x)
                    pixels.rgb.push_back ((std::uint32_t) (XGetPixel (image, x, y) & 0xffffffu));
            XDestroyImage (image);
        }
    }
    XCloseDisplay (display);
    return pixels;
}

// Grabs only the one pixel asked for, so each call costs a round trip but no full-window copy; a
// point outside the window's current size, negative ones included, reads as 0, the same as black
// or a failed read.
std::uint32_t readWindowPixel (unsigned long xWindowId, int x, int y)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return 0;

    std::uint32_t pixel = 0;
    XWindowAttributes attributes {};
    XSync (display, False);
    if (XGetWindowAttributes (display, xWindowId, &attributes) != 0 && x >= 0 && y >= 0 && x < attributes.width
        && y < attributes.height)
    {
        if (XImage* image = XGetImage (display, xWindowId, x, y, 1, 1, AllPlanes, ZPixmap))
        {
            pixel = (std::uint32_t) (XGetPixel (image, 0, 0) & 0xffffffu);
            XDestroyImage (image);
        }
    }
    XCloseDisplay (display);
    return pixel;
}

namespace
{
// Depth-first search from `window` for the first viewable window whose _NET_WM_NAME or WM_NAME
// equals `name`; the children of an unviewable window are still searched, and 0 means nothing
// matched.
Window findIn (Display* display, Window window, const char* name)
{
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable)
    {
        // The name as UTF-8 (_NET_WM_NAME) or as plain text (WM_NAME).
        for (const char* property : { "_NET_WM_NAME", "WM_NAME" })
        {
            XTextProperty text {};
            if (XGetTextProperty (display, window, &text, XInternAtom (display, property, False)) == 0)
                continue;
            // Checking the length first makes memcmp compare exactly the name's bytes, so
            // "Velmora" does not match a title such as "Velmora 2".
            const bool match = text.value != nullptr && text.format == 8 && text.nitems == std::strlen (name)
                               && std::memcmp (text.value, name, text.nitems) == 0;
            if (text.value != nullptr)
                XFree (text.value);
            if (match)
                return window;
        }
    }

    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree (display, window, &root, &parent, &children, &count) != 0)
    {
        // XQueryTree lists children in stacking order, bottom first; the loop stops at the first
        // subtree that yields a match.
        for (unsigned int i = 0; i < count && found == 0; ++i)
            found = findIn (display, children[i], name);
        if (children != nullptr)
            XFree (children);
    }
    return found;
}
} // namespace

unsigned long findWindowNamed (const char* name)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return 0;
    const auto found = findIn (display, DefaultRootWindow (display), name);
    XCloseDisplay (display);
    return found;
}

// Interns the two atoms that askToClose sends and keeps this connection open for the object's
// lifetime; the sync waits until the server has answered.
CloseProtocolAtoms::CloseProtocolAtoms()
{
    auto* d = XOpenDisplay (nullptr);
    display = d;
    if (d != nullptr)
    {
        XInternAtom (d, "WM_PROTOCOLS", False);
        XInternAtom (d, "WM_DELETE_WINDOW", False);
        XSync (d, False);
    }
}

CloseProtocolAtoms::~CloseProtocolAtoms()
{
    if (display != nullptr)
        XCloseDisplay (static_cast<Display*> (display));
}

// Sends the window a WM_DELETE_WINDOW client message, the request a window manager's close button
// makes, so the application shuts itself down; true means only that the event was sent, not that
// the window closed.
bool askToClose (unsigned long xWindowId)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = xWindowId;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent (display, xWindowId, False, NoEventMask, &event) != 0;
    XFlush (display);
    XCloseDisplay (display);
    return sent;
}

namespace
{
/** Runs `send` on a fresh connection that has the XTEST extension, then
    waits for the server to have handled it. */
template <typename Send>
bool withTestInput (Send&& send)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    const bool ok = XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor) != 0;
    if (ok)
    {
        send (display);
        // The sync returns once the server has processed the fake events, so the 30 ms sleep after
        // it starts with them already delivered.
        XSync (display, False);
    }
    XCloseDisplay (display);
    // The receiving application reads its events on its own time.
    std::this_thread::sleep_for (std::chrono::milliseconds (30));
    return ok;
}

void fakeKey (Display* display, KeySym symbol, bool withShift)
{
    // Shift is pressed before the key and released after it, so the key arrives as its upper-case
    // form.
    const auto shift = XKeysymToKeycode (display, XK_Shift_L);
    const auto code = XKeysymToKeycode (display, symbol);
    if (withShift)
        XTestFakeKeyEvent (display, shift, True, CurrentTime);
    XTestFakeKeyEvent (display, code, True, CurrentTime);
    XTestFakeKeyEvent (display, code, False, CurrentTime);
    if (withShift)
        XTestFakeKeyEvent (display, shift, False, CurrentTime);
}
} // namespace

bool movePointerTo (int x, int y)
{
    return withTestInput ([&] (Display* display) { XTestFakeMotionEvent (display, -1, x, y, CurrentTime); });
}

// Moves the pointer on one connection, then presses and releases `button` on a second, with a sync
// and 40 ms between, so the press reaches the server on its own before the release. Buttons use X
// numbering: 1 is left, 3 is right. False when either step found no display or no XTEST.
bool clickAt (int x, int y, int button)
{
    if (! movePointerTo (x, y))
        return false;
    return withTestInput ([&] (Display* display)
    {
        XTestFakeButtonEvent (display, (unsigned) button, True, CurrentTime);
        XSync (display, False);
        std::this_thread::sleep_for (std::chrono::milliseconds (40));
        XTestFakeButtonEvent (display, (unsigned) button, False, CurrentTime);
    });
}

// `keyName` is an X keysym name such as "Return", "Tab", "Escape" or "Up"; an unknown name sends
// nothing yet still returns true when XTEST is there.
bool pressKey (const char* keyName, bool withShift)
{
    return withTestInput ([&] (Display* display)
    {
        const auto symbol = XStringToKeysym (keyName);
        if (symbol != NoSymbol)
            fakeKey (display, symbol, withShift);
    });
}

bool typeText (const char* text)
{
    return withTestInput ([&] (Display* display)
    {
        for (const char* c = text; *c != 0; ++c)
        {
            const auto ch = (unsigned char) *c;
            const bool upper = ch >= 'A' && ch <= 'Z';
            // Latin-1 keysyms equal their character codes, so a lower-case letter or digit is its
            // own keysym; "Ab" is sent as Shift+a, then b.
            const auto symbol = ch == ' ' ? (KeySym) XK_space : (KeySym) (upper ? ch - 'A' + 'a' : ch);
            fakeKey (display, symbol, upper);
            // Each character is flushed and followed by a 5 ms pause before the next.
            XSync (display, False);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });
}

// Lists only the root window's direct, viewable children; their x and y are relative to the root,
// and windows nested inside them are not listed.
std::vector<ScreenRect> topLevelWindows()
{
    std::vector<ScreenRect> windows;
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return windows;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes a {};
            if (XGetWindowAttributes (display, children[i], &a) != 0 && a.map_state == IsViewable)
                windows.push_back ({ children[i], a.x, a.y, a.width, a.height });
        }
        if (children != nullptr)
            XFree (children);
    }
    XCloseDisplay (display);
    return windows;
}
} // namespace velmora::test

