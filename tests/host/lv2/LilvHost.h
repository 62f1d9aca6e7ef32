#pragma once
// A minimal LV2 host on lilv, as Linux hosts are built: it loads the bundle,
// instantiates the plug-in with the features a real host passes, runs blocks
// with parameter changes as patch:Set messages on the control port, and saves
// and restores the plug-in's state through lilv's own state functions (the
// Turtle text a host keeps in its session). Free of JUCE, so the plug-in can be
// the one built with a sanitizer. One thread at a time.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test::lv2
{
inline constexpr const char* kPluginUri = "https://quillmar.audio/plugins/velmora";

/** The host's URID map: one number per URI, from 1. */
class UridMap
{
public:
    LV2_URID map (const char* uri)
    {
        for (std::size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) (i + 1);
        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    const char* unmap (LV2_URID urid) const { return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr; }

    LV2_URID_Map mapFeature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); } };
    LV2_URID_Unmap unmapFeature { this, [] (LV2_URID_Unmap_Handle h, LV2_URID u) { return static_cast<UridMap*> (h)->unmap (u); } };

private:
    std::vector<std::string> uris;
};

/** lilv's world with the bundle loaded. */
class World
{
public:
    explicit World (const std::string& bundle) : world (lilv_world_new())
    {
        auto* bundleUri = lilv_new_file_uri (world, nullptr, (bundle + "/").c_str());
        lilv_world_load_bundle (world, bundleUri);
        lilv_node_free (bundleUri);

        auto* uri = lilv_new_uri (world, kPluginUri);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
        if (plugin == nullptr)
            throw std::runtime_error ("the bundle has no " + std::string (kPluginUri));
    }

    ~World() { lilv_world_free (world); }

    World (const World&) = delete;
    World& operator= (const World&) = delete;

    LilvWorld* world;
    const LilvPlugin* plugin = nullptr;
    UridMap urids;
};

/** One running instance with every port connected. */
class Instance
{
public:
    static constexpr int kMaxBlock = 512;

    explicit Instance (World& w, double sampleRate = 48000.0) : world (w)
    {
        auto& urids = world.urids;
        options[0] = { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (std::int32_t),
                       urids.map (LV2_ATOM__Int), &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };

        instance = lilv_plugin_instantiate (world.plugin, sampleRate, features);
        if (instance == nullptr)
            throw std::runtime_error ("instantiation refused");

        lv2_atom_forge_init (&forge, &urids.mapFeature);
        for (std::uint32_t port = 0; port < 4; ++port)
            lilv_instance_connect_port (instance, port, audio[port].data());
        lilv_instance_connect_port (instance, 4, controlIn.data());
        lilv_instance_connect_port (instance, 5, controlOut.data());
        lilv_instance_connect_port (instance, 6, &latency);
        lilv_instance_connect_port (instance, 7, &freeWheeling);
        lilv_instance_connect_port (instance, 8, &enabled);
        activate();
    }

    ~Instance()
    {
        deactivate();
        lilv_instance_free (instance);
    }

    /** The host's activate and deactivate (Ardour does both before every export). */
    void activate()
    {
        if (! active)
            lilv_instance_activate (instance);
        active = true;
    }

    void deactivate()
    {
        if (active)
            lilv_instance_deactivate (instance);
        active = false;
    }

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    /** One block of n samples of the given input, with parameter changes
        (parameter ID, raw value) at its start; the output stays in `audio`. */
    void run (int n, float left, float right, const std::vector<std::pair<std::string, float>>& changes = {})
    {
        for (int i = 0; i < n; ++i)
        {
            audio[0][(std::size_t) i] = left;
            audio[1][(std::size_t) i] = right;
        }
        process (n, changes);
    }

    /** One block of n samples of what `audio`'s first two channels hold. */
    void process (int n, const std::vector<std::pair<std::string, float>>& changes = {})
    {
        auto& urids = world.urids;
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<std::uint8_t*> (controlIn.data()), controlIn.size() * sizeof (std::uint64_t));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        for (const auto& [id, value] : changes)
        {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, urids.map ((std::string (kPluginUri) + ":" + id).c_str()));
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, value);
            lv2_atom_forge_pop (&forge, &object);
        }
        lv2_atom_forge_pop (&forge, &sequence);

        auto* out = reinterpret_cast<LV2_Atom*> (controlOut.data());
        out->size = (std::uint32_t) (controlOut.size() * sizeof (std::uint64_t) - sizeof (LV2_Atom));
        out->type = urids.map (LV2_ATOM__Chunk);

        lilv_instance_run (instance, (std::uint32_t) n);
    }

    /** The plug-in's state as a host writes it into its session (Turtle). */
    std::string saveState()
    {
        auto* state = lilv_state_new_from_instance (world.plugin, instance, &world.urids.mapFeature, nullptr, nullptr,
                                                    nullptr, nullptr, noPortValue, nullptr,
                                                    LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
        if (state == nullptr)
            throw std::runtime_error ("no state");
        char* text = lilv_state_to_string (world.world, &world.urids.mapFeature, &world.urids.unmapFeature, state,
                                           "urn:velmora:test-state", nullptr);
        std::string result (text != nullptr ? text : "");
        lilv_free (text);
        lilv_state_free (state);
        return result;
    }

    /** Reads a session's state text and restores it into the plug-in; false
        when lilv cannot read the text. */
    bool restoreState (const std::string& turtle)
    {
        auto* state = lilv_state_new_from_string (world.world, &world.urids.mapFeature, turtle.c_str());
        if (state == nullptr)
            return false;
        lilv_state_restore (state, instance, nullptr, nullptr, 0, features);
        lilv_state_free (state);
        return true;
    }

    std::vector<float> audio[4] { std::vector<float> (kMaxBlock), std::vector<float> (kMaxBlock),
                                  std::vector<float> (kMaxBlock), std::vector<float> (kMaxBlock) };
    /** The latency the plug-in reports on its output port, in samples. */
    float latency = 0.0f;

private:
    static const void* noPortValue (const char*, void*, std::uint32_t* size, std::uint32_t* type)
    {
        *size = 0;
        *type = 0;
        return nullptr;
    }

    World& world;
    std::int32_t maxBlock = kMaxBlock;
    LV2_Options_Option options[2] {};
    LV2_Feature mapFeature { LV2_URID__map, &world.urids.mapFeature };
    LV2_Feature unmapFeature { LV2_URID__unmap, &world.urids.unmapFeature };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[5] { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

    LilvInstance* instance = nullptr;
    LV2_Atom_Forge forge {};
    std::vector<std::uint64_t> controlIn = std::vector<std::uint64_t> (2048), controlOut = std::vector<std::uint64_t> (2048);
    float freeWheeling = 0.0f, enabled = 1.0f;
    bool active = false;
};
} // namespace velmora::test::lv2
