#pragma once
// Reads back what a window shows on the X display (kept apart from JUCE's
// headers: Xlib's macros clash with them). Message thread of the test only.
#include <utility>

namespace velmora::test
{
/** Width and height of the bounding box, from the window's top-left corner,
    of the pixels that are not black; (0, 0) when nothing could be read. */
std::pair<int, int> drawnExtentOfWindow (unsigned long xWindowId);

/** Logs X protocol errors instead of exiting, as a host application does
    (JUCE installs its own handler only in stand-alone applications, and with
    no window manager some of the atoms it asks about do not exist). */
void tolerateXErrors();
} // namespace velmora::test
