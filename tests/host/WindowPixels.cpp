// Reads a window's pixels back from the X server, children included.
#include "WindowPixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace velmora::test
{
void tolerateXErrors()
{
    XSetErrorHandler ([] (Display*, XErrorEvent*)
    {
        return 0;
    });
}

std::pair<int, int> drawnExtentOfWindow (unsigned long xWindowId)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return { 0, 0 };

    int right = -1, bottom = -1;
    XWindowAttributes attributes {};
    XSync (display, False);
    if (XGetWindowAttributes (display, xWindowId, &attributes) != 0)
    {
        if (XImage* image = XGetImage (display, xWindowId, 0, 0, (unsigned) attributes.width,
                                       (unsigned) attributes.height, AllPlanes, ZPixmap))
        {
            for (int y = 0; y < attributes.height; ++y)
                for (int x = 0; x < attributes.width; ++x)
                    if ((XGetPixel (image, x, y) & 0xffffffu) != 0)
                    {
                        right = std::max (right, x);
                        bottom = std::max (bottom, y);
                    }
            XDestroyImage (image);
        }
    }
    XCloseDisplay (display);
    return { right + 1, bottom + 1 };
}
} // namespace velmora::test
