// The built LV2 bundle hosted through lilv, as Ardour, Carla or jalv host it:
// parameters sent as patch:Set messages on the control port, audio rendered
// block by block, and the host's deactivate and activate between two renders
// (Ardour does that before every export). Every render of the same audio must
// then be the same to the bit, and the re-activation must allocate nothing.
#include "AllocationCounter.h"
#include "BundlePaths.h"
#include "LoudProgramme.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
const char* const kUri = "https://quillmar.audio/plugins/velmora";
constexpr double kRate = 48000.0;
constexpr int kMaxBlock = 512;
constexpr std::uint32_t kAtomCapacity = 1 << 16;

/** The host's URID map: every URI gets the next number. */
struct UridMap
{
    std::vector<std::string> uris;

    LV2_URID map (const char* uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) (i + 1);
        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); } };
};

/** The world with the built bundle loaded, shared by the tests. */
struct World
{
    World()
    {
        world = lilv_world_new();
        const std::string bundle = velmora::test::lv2Bundle();
        LilvNode* bundleUri = lilv_new_file_uri (world, nullptr, (bundle + "/").c_str());
        lilv_world_load_bundle (world, bundleUri);
        lilv_node_free (bundleUri);
        LilvNode* uri = lilv_new_uri (world, kUri);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
    }
    ~World() { lilv_world_free (world); }

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
};

World& world()
{
    static World w;
    return w;
}

/** One instance with every port connected, driven as a host drives it. */
class Host
{
public:
    Host()
    {
        maxBlock = kMaxBlock;
        const LV2_URID intType = urids.map (LV2_ATOM__Int);
        options = {
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxBlock },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minBlock },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        mapFeature = { LV2_URID__map, &urids.feature };
        optionsFeature = { LV2_OPTIONS__options, options.data() };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        features = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

        instance = lilv_plugin_instantiate (world().plugin, kRate, features.data());
        if (instance == nullptr)
            return;

        for (auto* v : { &inL, &inR, &outL, &outR })
            v->assign ((size_t) kMaxBlock, 0.0f);
        controlIn.assign (kAtomCapacity / sizeof (std::uint64_t), 0);
        controlOut.assign (kAtomCapacity / sizeof (std::uint64_t), 0);
        connect ("audio_in_1", inL.data());
        connect ("audio_in_2", inR.data());
        connect ("audio_out_1", outL.data());
        connect ("audio_out_2", outR.data());
        connect ("in", controlIn.data());
        connect ("out", controlOut.data());
        connect ("latency", &latency);
        connect ("freeWheeling", &freeWheeling);
        connect ("enabled", &enabled);
        lv2_atom_forge_init (&forge, &urids.feature);
        clearInput();
    }

    ~Host()
    {
        if (instance != nullptr)
            lilv_instance_free (instance);
    }

    bool valid() const { return instance != nullptr; }
    void activate() { lilv_instance_activate (instance); }
    void deactivate() { lilv_instance_deactivate (instance); }

    /** Queues a patch:Set of a parameter (by ID, in its own units) for the next run. */
    void set (const char* parameterId, float value)
    {
        lv2_atom_forge_frame_time (&forge, 0);
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_object (&forge, &frame, 0, urids.map (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, urids.map ((std::string (kUri) + ":" + parameterId).c_str()));
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
        lv2_atom_forge_float (&forge, value);
        lv2_atom_forge_pop (&forge, &frame);
    }

    /** Plays `length` samples of the test programme from `start` in blocks of
        the given sizes, and returns both output channels one after the other. */
    std::vector<float> render (int start, int length, std::uint32_t blockSeed)
    {
        std::mt19937 sizes (blockSeed);
        std::vector<float> out;
        out.reserve ((size_t) length * 2);
        std::vector<float> right;
        for (int done = 0; done < length;)
        {
            const int n = std::min (1 + (int) (sizes() % kMaxBlock), length - done);
            for (int i = 0; i < n; ++i)
                std::tie (inL[(size_t) i], inR[(size_t) i]) = velmora::test::loudProgramme (start + done + i);
            run ((std::uint32_t) n);
            out.insert (out.end(), outL.begin(), outL.begin() + n);
            right.insert (right.end(), outR.begin(), outR.begin() + n);
            done += n;
        }
        out.insert (out.end(), right.begin(), right.end());
        return out;
    }

    void run (std::uint32_t n)
    {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (controlOut.data());
        seq->atom.type = 0;
        seq->atom.size = kAtomCapacity - sizeof (LV2_Atom);
        lilv_instance_run (instance, n);
        clearInput();
    }

    float latency = 0.0f;

private:
    void connect (const char* symbol, void* data)
    {
        LilvNode* s = lilv_new_string (world().world, symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol (world().plugin, s);
        lilv_node_free (s);
        ASSERT_NE (port, nullptr) << symbol;
        lilv_instance_connect_port (instance, lilv_port_get_index (world().plugin, port), data);
    }

    void clearInput()
    {
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (controlIn.data()), kAtomCapacity);
        lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
    }

    UridMap urids;
    int32_t maxBlock = kMaxBlock, minBlock = 1;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature {}, optionsFeature {}, boundedFeature {};
    std::vector<const LV2_Feature*> features;
    LilvInstance* instance = nullptr;
    std::vector<float> inL, inR, outL, outR;
    std::vector<std::uint64_t> controlIn, controlOut;   // 64-bit aligned atom buffers
    LV2_Atom_Forge forge {};
    LV2_Atom_Forge_Frame sequenceFrame {};
    float freeWheeling = 0.0f, enabled = 1.0f;
};
} // namespace

// Each setting leaves something behind at the end of a render that a new one
// must not hear: the limiter's envelopes and release average, the character
// stage, the oversamplers' filters, the delay lines, the smoothers.
TEST (Lv2Host, DeactivateAndActivateMakeTheNextRenderTheSame)
{
    ASSERT_NE (world().plugin, nullptr) << "the bundle describes " << kUri;

    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, float>> settings;
    };
    const Case cases[] {
        { "defaults", {} },
        { "8x, Warm, 10 ms, M/S", { { "oversampling", 3.0f }, { "character", 2.0f }, { "lookahead", 4.0f }, { "msMode", 1.0f } } },
        { "RMS, slow fixed release, +9 dB", { { "detection", 1.0f }, { "autoRelease", 0.0f }, { "release", 900.0f }, { "inputGain", 9.0f } } },
        { "Delta, Vintage at 2x", { { "bypassMode", 3.0f }, { "character", 4.0f }, { "oversampling", 1.0f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        velmora::test::ScopedAllocationCount creation;
        Host host;
        ASSERT_TRUE (host.valid());
        ASSERT_GT (creation.count(), 0u) << "the counter sees the plug-in's allocations";
        host.activate();
        for (const auto& [id, value] : c.settings)
            host.set (id, value);
        host.run (0);

        host.deactivate();
        host.activate();
        const auto first = host.render (0, 60000, 11);
        const float latency = host.latency;

        std::size_t allocations = 0;
        {
            velmora::test::ScopedAllocationCount count;
            host.deactivate();
            host.activate();
            allocations = count.count();
        }
        EXPECT_EQ (allocations, 0u) << "a re-activation at the same rate and block size allocates nothing";

        const auto second = host.render (0, 60000, 11);
        EXPECT_EQ (host.latency, latency);
        ASSERT_EQ (first.size(), second.size());
        std::size_t differing = 0, firstDifference = first.size();
        for (std::size_t i = 0; i < first.size(); ++i)
            if (first[i] != second[i] && differing++ == 0)
                firstDifference = i;
        EXPECT_EQ (differing, 0u) << "first difference at sample " << firstDifference % 60000
                                  << (firstDifference >= 60000 ? " (right)" : " (left)");
    }
}
