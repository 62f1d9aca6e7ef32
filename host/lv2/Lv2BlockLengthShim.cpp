// Entry point of the LV2 binary. JUCE's LV2 client refuses to instantiate
// unless the host lists the "bounded block length" feature, although all it
// needs is the maximum block length, which lilv-based command-line hosts such
// as lv2file pass as an option without listing that feature. The framework's
// entry point is compiled under another name (see cmake/Plugin.cmake); this one
// adds the feature when the host did state a maximum block length, resets the
// processor on activate and deactivate (host/lv2/Lv2Activation.h), guards the
// state interface (host/lv2/Lv2StateGuard.h), and is
// otherwise the framework's descriptor unchanged. The processor itself also
// serves blocks longer than it was prepared for, in pieces.
#include "host/CreatedProcessor.h"
#include "host/lv2/Lv2Activation.h"
#include "host/lv2/Lv2StateGuard.h"

#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <vector>

extern "C" const LV2_Descriptor* juce_lv2_descriptor_inner (uint32_t index);

namespace
{
const void* findFeature (const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return (*f)->data != nullptr ? (*f)->data : *f;
    return nullptr;
}

bool statesMaxBlockLength (const LV2_Feature* const* features)
{
    const auto* map = static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map));
    const auto* options = static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options));
    if (map == nullptr || options == nullptr)
        return false;

    const LV2_URID key = map->map (map->handle, LV2_BUF_SIZE__maxBlockLength);
    for (auto* o = options; o->key != 0 || o->value != nullptr; ++o)
        if (o->key == key && o->value != nullptr)
            return true;
    return false;
}

LV2_Handle instantiateInner (const LV2_Descriptor* descriptor, double rate, const char* bundlePath,
                             const LV2_Feature* const* features)
{
    const auto* inner = juce_lv2_descriptor_inner (0);

    if (findFeature (features, LV2_BUF_SIZE__boundedBlockLength) != nullptr || ! statesMaxBlockLength (features))
        return inner->instantiate (descriptor, rate, bundlePath, features);

    static const LV2_Feature bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    std::vector<const LV2_Feature*> extended;
    for (auto* const* f = features; *f != nullptr; ++f)
        extended.push_back (*f);
    extended.push_back (&bounded);
    extended.push_back (nullptr);
    return inner->instantiate (descriptor, rate, bundlePath, extended.data());
}
/** The framework's instance, with its processor noted for activate and deactivate. */
LV2_Handle instantiate (const LV2_Descriptor* descriptor, double rate, const char* bundlePath,
                        const LV2_Feature* const* features)
{
    velmora::host::processorCreatedOnThisThread = nullptr;
    LV2_Handle instance = nullptr;
    try
    {
        instance = instantiateInner (descriptor, rate, bundlePath, features);
        if (instance != nullptr && velmora::host::processorCreatedOnThisThread != nullptr)
            velmora::host::lv2::noteInstance (instance, *velmora::host::processorCreatedOnThisThread);
    }
    catch (...)   // out of memory: no exception into the C host, and no half-made instance
    {
        if (instance != nullptr)
            juce_lv2_descriptor_inner (0)->cleanup (instance);
        instance = nullptr;
    }
    velmora::host::processorCreatedOnThisThread = nullptr;
    return instance;
}

void cleanup (LV2_Handle instance)
{
    velmora::host::lv2::forgetInstance (instance);
    juce_lv2_descriptor_inner (0)->cleanup (instance);
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    const auto* inner = juce_lv2_descriptor_inner (index);
    if (inner == nullptr)
        return nullptr;

    static const LV2_Descriptor wrapped = [inner]
    {
        LV2_Descriptor d = *inner;
        d.instantiate = instantiate;
        d.activate = velmora::host::lv2::activate;
        d.deactivate = velmora::host::lv2::deactivate;
        d.cleanup = cleanup;
        velmora::host::lv2::guardStateInterface (d);   // damaged saved states: Lv2StateGuard.h
        return d;
    }();
    return &wrapped;
}
