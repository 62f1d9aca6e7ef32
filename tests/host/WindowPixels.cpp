// Reads a window's pixels back from the X server, children included.
#include "WindowPixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace velmora::test
{
void tolerateXErrors()
{
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}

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
} // namespace velmora::test
