#pragma once
// Keeps the plug-in windows of a test, gallery or benchmark process off the
// network. Message thread, before the first window ticks.
#include "update/UpdateService.h"

namespace velmora::test
{
/** Claims the process's update service with a configuration that has no
    address: a window that reaches its 45th tick marks the check failed, and
    nothing ever goes to the network. */
inline void keepUpdateCheckOffline()
{
    QuillmarUpdate::serviceFor ({ "velmora", {}, {}, {} });
}
} // namespace velmora::test
