#pragma once
// A minimal VST3 host written directly on the SDK interfaces the framework
// ships, for tests that must do what JUCE's own hosting never does (such as
// re-activating a plug-in from one thread while another is inside process()).
// It adds no locking of its own: which thread calls what is the test's choice.
// Exactly one translation unit defines INIT_CLASS_IID before including this.
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstattributes.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test::vst3
{
using namespace Steinberg;

/** queryInterface, addRef and release for a class implementing one interface;
    the object deletes itself when its count reaches 0. */
#define VELMORA_VST3_REFCOUNTED(Interface)                                                  \
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override                 \
    {                                                                                       \
        if (FUnknownPrivate::iidEqual (iid, Interface::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid)) \
        {                                                                                   \
            addRef();                                                                       \
            *obj = static_cast<Interface*> (this);                                          \
            return kResultOk;                                                               \
        }                                                                                   \
        *obj = nullptr;                                                                     \
        return kNoInterface;                                                                \
    }                                                                                       \
    uint32 PLUGIN_API addRef() override { return ++references; }                            \
    uint32 PLUGIN_API release() override                                                    \
    {                                                                                       \
        const auto left = --references;                                                    \
        if (left == 0)                                                                      \
            delete this;                                                                    \
        return left;                                                                        \
    }                                                                                       \
    std::atomic<uint32> references { 1 };

/** The attributes of a message; the framework's wrapper passes one integer. */
class Attributes final : public Vst::IAttributeList
{
public:
    VELMORA_VST3_REFCOUNTED (Vst::IAttributeList)

    tresult PLUGIN_API setInt (AttrID id, int64 value) override { ints[id] = value; return kResultOk; }
    tresult PLUGIN_API getInt (AttrID id, int64& value) override { return find (ints, id, value); }
    tresult PLUGIN_API setFloat (AttrID id, double value) override { floats[id] = value; return kResultOk; }
    tresult PLUGIN_API getFloat (AttrID id, double& value) override { return find (floats, id, value); }
    tresult PLUGIN_API setString (AttrID id, const Vst::TChar* s) override
    {
        std::u16string text;
        for (; s != nullptr && *s != 0; ++s)
            text.push_back ((char16_t) *s);
        strings[id] = text;
        return kResultOk;
    }
    tresult PLUGIN_API getString (AttrID id, Vst::TChar* s, uint32 sizeInBytes) override
    {
        const auto it = strings.find (id);
        if (it == strings.end() || sizeInBytes < sizeof (Vst::TChar))
            return kResultFalse;
        const auto n = std::min<std::size_t> (it->second.size(), sizeInBytes / sizeof (Vst::TChar) - 1);
        for (std::size_t i = 0; i < n; ++i)
            s[i] = (Vst::TChar) it->second[i];
        s[n] = 0;
        return kResultOk;
    }
    tresult PLUGIN_API setBinary (AttrID id, const void* data, uint32 size) override
    {
        const auto* bytes = static_cast<const char*> (data);
        binaries[id].assign (bytes, bytes + size);
        return kResultOk;
    }
    tresult PLUGIN_API getBinary (AttrID id, const void*& data, uint32& size) override
    {
        const auto it = binaries.find (id);
        if (it == binaries.end())
            return kResultFalse;
        data = it->second.data();
        size = (uint32) it->second.size();
        return kResultOk;
    }

private:
    template <typename Map, typename Value>
    static tresult find (const Map& map, AttrID id, Value& value)
    {
        const auto it = map.find (id);
        if (it == map.end())
            return kResultFalse;
        value = it->second;
        return kResultOk;
    }

    std::map<std::string, int64> ints;
    std::map<std::string, double> floats;
    std::map<std::string, std::u16string> strings;
    std::map<std::string, std::vector<char>> binaries;
};

class Message final : public Vst::IMessage
{
public:
    VELMORA_VST3_REFCOUNTED (Vst::IMessage)

    ~Message() { attributes->release(); }
    FIDString PLUGIN_API getMessageID() override { return id.c_str(); }
    void PLUGIN_API setMessageID (FIDString newId) override { id = newId != nullptr ? newId : ""; }
    Vst::IAttributeList* PLUGIN_API getAttributes() override { return attributes; }

private:
    std::string id;
    Attributes* attributes = new Attributes();
};

/** The host context: a name, and messages for the component and its controller. */
class HostApplication final : public Vst::IHostApplication
{
public:
    explicit HostApplication (std::string hostName = "Velmora raw VST3 test host") : text (std::move (hostName)) {}

    VELMORA_VST3_REFCOUNTED (Vst::IHostApplication)

    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        std::size_t i = 0;
        for (; i < text.size() && i < 127; ++i)
            name[i] = (Vst::TChar) text[i];
        name[i] = 0;
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (TUID cid, TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (cid, Vst::IMessage::iid) && FUnknownPrivate::iidEqual (iid, Vst::IMessage::iid))
        {
            *obj = static_cast<Vst::IMessage*> (new Message());
            return kResultOk;
        }
        *obj = nullptr;
        return kResultFalse;
    }

private:
    const std::string text;
};

/** Counts the controller's restart requests and passes them to the test. They
    arrive on the framework's message thread, so the action is fixed at
    construction, and quiesce() waits until the requests have stopped coming. */
class ComponentHandler final : public Vst::IComponentHandler
{
public:
    explicit ComponentHandler (std::function<void (int32)> action = {}) : onRestart (std::move (action)) {}

    VELMORA_VST3_REFCOUNTED (Vst::IComponentHandler)

    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        if (onRestart)
            onRestart (flags);
        ++delivered;
        return kResultOk;
    }

    /** Waits until no request has arrived for a quarter of a second (at most 10 s). */
    void quiesce() const
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        auto seen = delivered.load();
        auto since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < limit)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            if (const auto now = delivered.load(); now != seen)
            {
                seen = now;
                since = std::chrono::steady_clock::now();
            }
            else if (std::chrono::steady_clock::now() - since > std::chrono::milliseconds (250))
            {
                return;
            }
        }
    }

    std::atomic<int> delivered { 0 };

private:
    const std::function<void (int32)> onRestart;
};

/** New values for a block: per parameter one point at its start, or points
    at sample offsets within it. */
class ParameterChanges final : public Vst::IParameterChanges
{
public:
    struct Point
    {
        int32 offset;
        Vst::ParamValue value;
    };

    struct Queue final : Vst::IParamValueQueue
    {
        Queue (Vst::ParamID idToChange, Vst::ParamValue normalised) : id (idToChange), points { { 0, normalised } } {}
        Queue (Vst::ParamID idToChange, std::vector<Point> pointsInOrder) : id (idToChange), points (std::move (pointsInOrder)) {}

        tresult PLUGIN_API queryInterface (const TUID, void** obj) override { *obj = nullptr; return kNoInterface; }
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }
        Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return (int32) points.size(); }
        tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& v) override
        {
            if (index < 0 || index >= (int32) points.size())
                return kResultFalse;
            offset = points[(std::size_t) index].offset;
            v = points[(std::size_t) index].value;
            return kResultOk;
        }
        tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32& index) override { index = -1; return kResultFalse; }

        Vst::ParamID id;
        std::vector<Point> points;
    };

    ParameterChanges() = default;
    /** One parameter's change. */
    ParameterChanges (Vst::ParamID id, Vst::ParamValue normalised) { queues.emplace_back (id, normalised); }

    tresult PLUGIN_API queryInterface (const TUID, void** obj) override { *obj = nullptr; return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < (int32) queues.size() ? &queues[(std::size_t) index] : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32& index) override { index = -1; return nullptr; }

    std::vector<Queue> queues;
};

/** A host's stream over bytes in memory, as hosts hand a saved state to a
    plug-in and take one from it; it can tell its size. */
class MemoryStream final : public IBStream, public ISizeableStream
{
public:
    MemoryStream() = default;
    explicit MemoryStream (std::vector<char> content) : bytes (std::move (content)) {}

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, IBStream::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
            *obj = static_cast<IBStream*> (this);
        else if (FUnknownPrivate::iidEqual (iid, ISizeableStream::iid))
            *obj = static_cast<ISizeableStream*> (this);
        else
        {
            *obj = nullptr;
            return kNoInterface;
        }
        addRef();
        return kResultOk;
    }
    // Lives on the test's stack; the plug-in may hold it only during a call.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto n = (int32) std::max<int64> (0, std::min<int64> (numBytes, (int64) bytes.size() - position));
        if (n > 0)
            std::memcpy (buffer, bytes.data() + position, (std::size_t) n);
        position += n;
        if (numBytesRead != nullptr)
            *numBytesRead = n;
        return kResultOk;
    }
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;
        if ((std::size_t) (position + numBytes) > bytes.size())
            bytes.resize ((std::size_t) (position + numBytes));
        std::memcpy (bytes.data() + position, buffer, (std::size_t) numBytes);
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64) bytes.size();
        if (base + pos < 0)
            return kInvalidArgument;
        position = base + pos;
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }
    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos != nullptr)
            *pos = position;
        return kResultOk;
    }
    tresult PLUGIN_API getStreamSize (int64& size) override
    {
        size = (int64) bytes.size();
        return kResultOk;
    }
    tresult PLUGIN_API setStreamSize (int64 size) override
    {
        bytes.resize ((std::size_t) std::max<int64> (size, 0));
        return kResultOk;
    }

    std::vector<char> bytes;

private:
    int64 position = 0;
};

/** Loads the bundle once per process (the framework's module keeps global state). */
class Module
{
public:
    explicit Module (const std::string& bundle)
    {
        const auto binary = bundle + "/Contents/x86_64-linux/Velmora.so";
        handle = dlopen (binary.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            throw std::runtime_error (std::string ("cannot load ") + binary + ": " + dlerror());
        using Entry = bool (*) (void*);
        using GetFactory = IPluginFactory* (PLUGIN_API*)();
        auto entry = reinterpret_cast<Entry> (dlsym (handle, "ModuleEntry"));
        auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory"));
        if (entry == nullptr || getFactory == nullptr || ! entry (handle))
            throw std::runtime_error ("not a VST3 module");
        factory = getFactory();
        if (factory == nullptr)
            throw std::runtime_error ("no factory");
    }

    IPluginFactory* factory = nullptr;

private:
    void* handle = nullptr;   // stays loaded: the framework's module does not unload cleanly mid-process
};

/** One instance: component, audio processor and edit controller, connected. */
class Instance
{
public:
    Instance (Module& module, HostApplication& host, ComponentHandler& restartHandler) : handler (restartHandler)
    {
        PClassInfo info {};
        for (int32 i = 0; i < module.factory->countClasses(); ++i)
            if (module.factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                break;
        if (module.factory->createInstance (info.cid, Vst::IComponent::iid, (void**) &component) != kResultOk)
            throw std::runtime_error ("no component");
        component->initialize (&host);
        component->queryInterface (Vst::IAudioProcessor::iid, (void**) &processor);

        TUID controllerId;
        if (component->getControllerClassId (controllerId) != kResultOk
            || module.factory->createInstance (controllerId, Vst::IEditController::iid, (void**) &controller) != kResultOk)
            throw std::runtime_error ("no controller");
        controller->initialize (&host);

        component->queryInterface (Vst::IConnectionPoint::iid, (void**) &componentPoint);
        controller->queryInterface (Vst::IConnectionPoint::iid, (void**) &controllerPoint);
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
        controller->setComponentHandler (&handler);

        Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
        processor->setBusArrangements (&stereo, 1, &stereo, 1);
        component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
    }

    /** Restart requests still on their way must arrive before the controller goes. */
    ~Instance()
    {
        if (component == nullptr)
            return;
        handler.quiesce();
        tearDown();
    }

    /** Lets the plug-in go at once, as a host closing an instance does. */
    void tearDown()
    {
        controller->setComponentHandler (nullptr);
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
        componentPoint->release();
        controllerPoint->release();
        controller->terminate();
        component->terminate();
        controller->release();
        processor->release();
        component->release();
        component = nullptr;
    }

    /** Only while inactive, as the interface asks. */
    void setup (double sampleRate, int maxBlock)
    {
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlock, sampleRate };
        processor->setupProcessing (setup);
    }

    void activate()
    {
        component->setActive (true);
        processor->setProcessing (true);
    }

    void deactivate()
    {
        processor->setProcessing (false);
        component->setActive (false);
    }

    /** Processes n samples in place. */
    tresult process (float* left, float* right, int n, Vst::IParameterChanges* changes = nullptr)
    {
        float* channels[] { left, right };
        Vst::AudioBusBuffers in {}, out {};
        in.numChannels = out.numChannels = 2;
        in.channelBuffers32 = out.channelBuffers32 = channels;
        Vst::ProcessData data {};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = n;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &in;
        data.outputs = &out;
        data.inputParameterChanges = changes;
        return processor->process (data);
    }

    int latency() { return (int) processor->getLatencySamples(); }

    /** The component's saved state, as a host stores it in its project. */
    std::vector<char> saveState()
    {
        MemoryStream stream;
        if (component->getState (&stream) != kResultOk)
            throw std::runtime_error ("getState failed");
        return stream.bytes;
    }

    /** Hands saved bytes back, as a host does when it opens a project: to the
        component, then the same bytes to the controller. */
    tresult restoreState (std::vector<char> bytes)
    {
        MemoryStream stream (std::move (bytes));
        const auto result = component->setState (&stream);
        stream.seek (0, IBStream::kIBSeekSet, nullptr);
        controller->setComponentState (&stream);
        return result;
    }

    /** The controller's id of the parameter with this title. */
    Vst::ParamID parameterId (const std::u16string& title)
    {
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            controller->getParameterInfo (i, info);
            if (std::u16string (reinterpret_cast<const char16_t*> (info.title)) == title)
                return info.id;
        }
        throw std::runtime_error ("no such parameter");
    }

    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IEditController* controller = nullptr;

private:
    ComponentHandler& handler;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
};

/** Whether the framework takes this process for Ardour: it goes by the name
    of the executable, as the framework's host check does. The test programs
    also run as a copy named for Ardour, to take the plug-in's Ardour branch. */
inline bool hostIsArdour()
{
    std::vector<char> path (4096, 0);
    const auto n = readlink ("/proc/self/exe", path.data(), path.size() - 1);
    std::string name (path.data(), n > 0 ? (std::size_t) n : 0);
    name = name.substr (name.find_last_of ('/') + 1);
    std::transform (name.begin(), name.end(), name.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return name.find ("ardour") != std::string::npos;
}

/** The module and host context shared by every test of the process. */
inline Module& sharedModule (const std::string& bundle)
{
    static Module m (bundle);
    return m;
}

inline HostApplication& sharedHost()
{
    static auto* h = new HostApplication();
    return *h;
}

#undef VELMORA_VST3_REFCOUNTED
} // namespace velmora::test::vst3
