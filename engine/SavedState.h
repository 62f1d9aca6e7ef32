#pragma once
// What the processor's restore accepts, for a caller that must know before it
// hands a saved state on (the VST3 entry point answers the host with it and
// must not let the framework apply its own part of a state ours refuses).
// Pure; any thread.
#include <cstddef>

namespace velmora
{
/** True when setStateInformation would restore these bytes: a saved-state
    block whose document is ours (or a parameter tree alone) and holds the
    parameters. */
bool holdsRestorableState (const void* data, std::size_t sizeInBytes);
} // namespace velmora
