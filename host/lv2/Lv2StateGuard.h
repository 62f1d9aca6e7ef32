#pragma once
// The LV2 state interface, guarded. The framework's restore decodes the host's
// state text with a size prefix it trusts ("<bytes>.<base64>"): an absurd
// prefix makes it allocate without bound, and the allocation failure is thrown
// through the host's C code. The guard refuses a text whose prefix cannot be
// right before the framework sees it, and neither restore nor store lets an
// exception out.
#include <lv2/core/lv2.h>

namespace velmora::host::lv2
{
/** Puts the guard in front of a descriptor's instantiate, cleanup and state
    interface (keeping the functions it finds there). Call once, on the
    descriptor the entry point hands out. */
void guardStateInterface (LV2_Descriptor& descriptor);

} // namespace velmora::host::lv2
