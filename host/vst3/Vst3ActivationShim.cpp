// Entry point of the VST3 binary. Some hosts re-activate a plug-in from one
// thread while another is inside process() (for example on a latency change).
// The framework's VST3 component holds the processor's callback lock only
// around the processor's own block: its activation and setup rebuild the
// component's buffer mapping and MIDI buffer outside that lock, which the
// running block reads. The framework's factory is compiled under another name
// (see cmake/Plugin.cmake); this one hands out the same component behind a
// thin front that holds the processor's callback lock (the framework's lock,
// the only one the audio thread may meet) for the whole of every activation,
// setup and process call, so they take turns. Everything else is forwarded.
// Threads: whatever the host uses; the front adds no state of its own.
#include "host/Vst3ProcessorAccess.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow")
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <atomic>
#include <cstring>

extern "C" Steinberg::IPluginFactory* PLUGIN_API juce_GetPluginFactory_inner();

namespace
{
using namespace Steinberg;

bool is (const TUID a, const TUID b) noexcept { return FUnknownPrivate::iidEqual (a, b); }

/** The framework's component, every call forwarded; the calls that change what
    a running block uses, and the block itself, under the processor's callback lock. */
class SerialisedComponent final : public Vst::IComponent, public Vst::IAudioProcessor
{
public:
    SerialisedComponent (Vst::IComponent* innerComponent, Vst::IAudioProcessor* innerProcessor,
                         const juce::CriticalSection& callbackLock)
        : component (innerComponent), processor (innerProcessor), lock (callbackLock) {}

    ~SerialisedComponent()
    {
        processor->release();
        component->release();
    }

    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) override
    {
        if (is (interfaceId, Vst::IComponent_iid) || is (interfaceId, IPluginBase_iid) || is (interfaceId, FUnknown_iid))
            *obj = static_cast<Vst::IComponent*> (this);
        else if (is (interfaceId, Vst::IAudioProcessor_iid))
            *obj = static_cast<Vst::IAudioProcessor*> (this);
        else
            return component->queryInterface (interfaceId, obj);   // connection point, units, context requirements

        addRef();
        return kResultOk;
    }

    uint32 PLUGIN_API addRef() override { return ++references; }

    uint32 PLUGIN_API release() override
    {
        const auto left = --references;
        if (left == 0)
            delete this;
        return left;
    }

    // IPluginBase
    tresult PLUGIN_API initialize (FUnknown* context) override { return locked ([&] { return component->initialize (context); }); }
    tresult PLUGIN_API terminate() override { return locked ([&] { return component->terminate(); }); }

    // IComponent
    tresult PLUGIN_API getControllerClassId (TUID classId) override { return component->getControllerClassId (classId); }
    tresult PLUGIN_API setIoMode (Vst::IoMode mode) override { return component->setIoMode (mode); }
    int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection dir) override { return component->getBusCount (type, dir); }
    tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override
    {
        return component->getBusInfo (type, dir, index, bus);
    }
    tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo& in, Vst::RoutingInfo& out) override { return component->getRoutingInfo (in, out); }
    tresult PLUGIN_API activateBus (Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state) override
    {
        return locked ([&] { return component->activateBus (type, dir, index, state); });
    }
    tresult PLUGIN_API setActive (TBool state) override { return locked ([&] { return component->setActive (state); }); }
    tresult PLUGIN_API setState (IBStream* state) override { return component->setState (state); }
    tresult PLUGIN_API getState (IBStream* state) override { return component->getState (state); }

    // IAudioProcessor
    tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement* inputs, int32 numIns,
                                           Vst::SpeakerArrangement* outputs, int32 numOuts) override
    {
        return locked ([&] { return processor->setBusArrangements (inputs, numIns, outputs, numOuts); });
    }
    tresult PLUGIN_API getBusArrangement (Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arr) override
    {
        return processor->getBusArrangement (dir, index, arr);
    }
    tresult PLUGIN_API canProcessSampleSize (int32 size) override { return processor->canProcessSampleSize (size); }
    uint32 PLUGIN_API getLatencySamples() override { return processor->getLatencySamples(); }
    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& setup) override { return locked ([&] { return processor->setupProcessing (setup); }); }
    tresult PLUGIN_API setProcessing (TBool state) override { return locked ([&] { return processor->setProcessing (state); }); }
    tresult PLUGIN_API process (Vst::ProcessData& data) override { return locked ([&] { return processor->process (data); }); }
    uint32 PLUGIN_API getTailSamples() override { return processor->getTailSamples(); }

private:
    template <typename Call>
    tresult locked (Call&& call)
    {
        const juce::ScopedLock sl (lock);
        return call();
    }

    Vst::IComponent* component;
    Vst::IAudioProcessor* processor;
    const juce::CriticalSection& lock;
    std::atomic<uint32> references { 1 };
};

/** The framework's factory; a component it creates goes out behind the front. */
class Factory final : public IPluginFactory3
{
public:
    explicit Factory (IPluginFactory* innerFactory) : inner (innerFactory)
    {
        inner->queryInterface (IPluginFactory2_iid, (void**) &inner2);
        inner->queryInterface (IPluginFactory3_iid, (void**) &inner3);
    }

    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) override
    {
        if (is (interfaceId, IPluginFactory_iid) || is (interfaceId, FUnknown_iid)
            || (inner2 != nullptr && is (interfaceId, IPluginFactory2_iid)) || (inner3 != nullptr && is (interfaceId, IPluginFactory3_iid)))
        {
            *obj = static_cast<IPluginFactory3*> (this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }

    // One factory for the life of the module, as the framework's own.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override { return inner->getFactoryInfo (info); }
    int32 PLUGIN_API countClasses() override { return inner->countClasses(); }
    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override { return inner->getClassInfo (index, info); }
    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        return inner2 != nullptr ? inner2->getClassInfo2 (index, info) : kNotImplemented;
    }
    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
    {
        return inner3 != nullptr ? inner3->getClassInfoUnicode (index, info) : kNotImplemented;
    }
    tresult PLUGIN_API setHostContext (FUnknown* context) override
    {
        return inner3 != nullptr ? inner3->setHostContext (context) : kNotImplemented;
    }

    tresult PLUGIN_API createInstance (FIDString cid, FIDString interfaceId, void** obj) override
    {
        *obj = nullptr;
        Vst::IComponent* component = nullptr;
        if (! isAudioModule (cid) || inner->createInstance (cid, Vst::IComponent_iid, (void**) &component) != kResultOk
            || component == nullptr)
            return inner->createInstance (cid, interfaceId, obj);   // the edit controller

        Vst::IAudioProcessor* processor = nullptr;
        void* access = nullptr;
        if (component->queryInterface (Vst::IAudioProcessor_iid, (void**) &processor) != kResultOk || processor == nullptr
            || component->queryInterface (velmora::host::kProcessorAccessIid, &access) != kResultOk || access == nullptr)
        {
            if (processor != nullptr)
                processor->release();
            const auto result = component->queryInterface (interfaceId, obj);
            component->release();
            return result;
        }

        auto* front = new SerialisedComponent (component, processor, static_cast<juce::AudioProcessor*> (access)->getCallbackLock());
        const auto result = front->queryInterface (interfaceId, obj);
        front->release();
        return result;
    }

private:
    bool isAudioModule (FIDString cid)
    {
        PClassInfo info {};
        for (int32 i = 0; cid != nullptr && i < inner->countClasses(); ++i)
            if (inner->getClassInfo (i, &info) == kResultOk && is (info.cid, cid))
                return std::strcmp (info.category, kVstAudioEffectClass) == 0;
        return false;
    }

    IPluginFactory* inner;
    IPluginFactory2* inner2 = nullptr;
    IPluginFactory3* inner3 = nullptr;
};
} // namespace

extern "C" SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    static Factory factory (juce_GetPluginFactory_inner());
    return &factory;
}
