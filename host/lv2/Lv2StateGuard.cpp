// See Lv2StateGuard.h. The guard reads the state text the way the framework's
// restore does (the program key first, then the state string) and needs the
// host's URID map for that, which the host passes only at instantiation: the
// map of every live instance is kept here, from instantiate to cleanup.
// Threads: the host's instantiation and state threads; the audio thread never
// comes here.
#include "host/lv2/Lv2StateGuard.h"

#include <lv2/atom/atom.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velmora::host::lv2
{
namespace
{
LV2_Descriptor previous {};   // the functions the guard stands in front of

std::mutex mapsLock;
std::unordered_map<LV2_Handle, const LV2_URID_Map*> mapsByInstance;

const LV2_URID_Map* mapOf (LV2_Handle instance)
{
    const std::lock_guard<std::mutex> lock (mapsLock);
    const auto it = mapsByInstance.find (instance);
    return it != mapsByInstance.end() ? it->second : nullptr;
}

const LV2_URID_Map* findMap (const LV2_Feature* const* features)
{
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, LV2_URID__map) == 0)
            return static_cast<const LV2_URID_Map*> ((*f)->data);
    return nullptr;
}

/** The framework writes "<bytes>.<base64>" and decodes six bits per character
    after the dot into a block of <bytes> bytes it allocates first. A prefix
    can be right only when it is a plain positive decimal number (no sign, no
    exponent) that the characters after the dot can fill. */
bool hasSoundSizePrefix (const char* text, std::size_t size) noexcept
{
    std::size_t i = 0;
    std::uint64_t bytes = 0;
    for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        if (i == 18)
            return false;   // more than INT_MAX whatever follows
        bytes = bytes * 10 + (std::uint64_t) (text[i] - '0');
    }

    if (i == 0 || i >= size || text[i] != '.' || bytes == 0 || bytes > (std::uint64_t) INT_MAX)
        return false;

    std::size_t characters = 0;
    for (++i; i < size && text[i] != 0; ++i)
        ++characters;

    return bytes <= (std::uint64_t) characters * 6 / 8;
}

/** False when the restore would hand the framework a state text whose size
    prefix cannot be right; anything the framework refuses on its own (no
    state, a value of another type) or reads another way (a program number)
    is left to it. */
bool stateTextCanBeRight (LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
{
    const auto* map = mapOf (instance);
    if (map == nullptr || retrieve == nullptr || previous.URI == nullptr)
        return true;

    const auto urid = [map] (const std::string& uri) { return map->map (map->handle, uri.c_str()); };
    const std::string plugin (previous.URI);

    std::size_t size = 0;
    std::uint32_t type = 0, flags = 0;
    const void* program = retrieve (handle, urid (plugin + ":Program"), &size, &type, &flags);
    if (program != nullptr && type == urid (LV2_ATOM__Int) && size == sizeof (std::int32_t))
        return true;

    size = 0;
    type = 0;
    const void* text = retrieve (handle, urid (plugin + ":StateString"), &size, &type, &flags);
    if (text == nullptr || type != urid (LV2_ATOM__String))
        return true;

    return hasSoundSizePrefix (static_cast<const char*> (text), size);
}

const LV2_State_Interface* frameworkStateInterface()
{
    return previous.extension_data != nullptr
               ? static_cast<const LV2_State_Interface*> (previous.extension_data (LV2_STATE__interface))
               : nullptr;
}

LV2_State_Status store (LV2_Handle instance, LV2_State_Store_Function storeFunction, LV2_State_Handle handle,
                        std::uint32_t flags, const LV2_Feature* const* features)
{
    try
    {
        const auto* inner = frameworkStateInterface();
        return inner != nullptr && inner->save != nullptr ? inner->save (instance, storeFunction, handle, flags, features)
                                                          : LV2_STATE_ERR_UNKNOWN;
    }
    catch (...)
    {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status restore (LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                          std::uint32_t flags, const LV2_Feature* const* features)
{
    try
    {
        const auto* inner = frameworkStateInterface();
        if (inner == nullptr || inner->restore == nullptr || ! stateTextCanBeRight (instance, retrieve, handle))
            return LV2_STATE_ERR_UNKNOWN;
        return inner->restore (instance, retrieve, handle, flags, features);
    }
    catch (...)
    {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

const LV2_State_Interface guardedInterface { store, restore };

LV2_Handle instantiate (const LV2_Descriptor* descriptor, double rate, const char* bundlePath,
                        const LV2_Feature* const* features)
{
    auto* instance = previous.instantiate (descriptor, rate, bundlePath, features);
    if (instance != nullptr)
    {
        if (const auto* map = findMap (features))
        {
            try
            {
                const std::lock_guard<std::mutex> lock (mapsLock);
                mapsByInstance[instance] = map;
            }
            catch (...)   // an instance whose restores would go unchecked is not handed out
            {
                previous.cleanup (instance);
                return nullptr;
            }
        }
    }
    return instance;
}

void cleanup (LV2_Handle instance)
{
    {
        const std::lock_guard<std::mutex> lock (mapsLock);
        mapsByInstance.erase (instance);
    }
    previous.cleanup (instance);
}

const void* extensionData (const char* uri)
{
    if (uri != nullptr && std::strcmp (uri, LV2_STATE__interface) == 0)
        return frameworkStateInterface() != nullptr ? &guardedInterface : nullptr;
    return previous.extension_data != nullptr ? previous.extension_data (uri) : nullptr;
}
} // namespace

void guardStateInterface (LV2_Descriptor& descriptor)
{
    previous = descriptor;
    descriptor.instantiate = instantiate;
    descriptor.cleanup = cleanup;
    descriptor.extension_data = extensionData;
}
} // namespace velmora::host::lv2
