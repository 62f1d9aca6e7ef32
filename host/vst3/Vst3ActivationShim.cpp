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
//
// The front also checks a saved state before the framework reads it. The
// framework appends a private trailer (the host's bypass) after our own state
// and, on restore, trusts its size field and contents blindly: one flipped bit
// there reads far outside the state or allocates without bound. A state whose
// trailer is not exactly what the framework writes reaches the framework
// without it, as our own part alone (which our reader checks itself). A state
// is read no further than a bound far above anything the plug-in writes, and
// one that our reader would not restore is answered as a failure before the
// framework applies any of it.
//
// A process() call longer than the framework was prepared for is served in
// pieces it can take (host/vst3/Vst3BlockPieces.h). The framework, and the
// processor after it, prepare for whatever largest block the host announces
// (about 4 kB of buffers per announced sample) and throw when that cannot be
// had, or when it is negative. So an announcement below one sample is refused
// before the framework sees it (the setup in force stays), and one above
// kLargestPreparedBlock is prepared at that size, longer calls then being
// served in pieces.
//
// No exception leaves the front: a forwarded call that throws answers
// kResultFalse. One that throws while rebuilding what the blocks use may have
// left it half built, so blocks are refused until an activation completes.
// A refused block leaves the host's outputs silent, never its input.
// Threads: whatever the host uses; the front's own state (the pieces' views
// and whether blocks are refused) is used under the callback lock.
#include "host/Vst3ProcessorAccess.h"
#include "host/vst3/Vst3BlockPieces.h"
#include "host/vst3/Vst3ControllerFront.h"
#include "engine/SavedState.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow")
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

extern "C" Steinberg::IPluginFactory* PLUGIN_API juce_GetPluginFactory_inner();

namespace
{
using namespace Steinberg;

bool is (const TUID a, const TUID b) noexcept { return FUnknownPrivate::iidEqual (a, b); }

//==============================================================================
// The framework's trailer: eight zero bytes, the private data (a value tree in
// the framework's binary form), the data's size as a little-endian 64-bit
// number, and the magic text.
constexpr std::string_view kTrailerMagic = "JUCEPrivateData";
constexpr std::string_view kPrivateTreeType = "JUCEPrivateData";
constexpr int kMaxPrivateProperties = 64;

/** A bounded reader of the framework's binary value-tree form. */
class BinaryTreeReader
{
public:
    BinaryTreeReader (const unsigned char* d, std::size_t n) noexcept : data (d), size (n) {}

    bool atEnd() const noexcept { return position == size; }

    /** A zero-terminated text; false when the zero is missing. */
    bool text (std::string_view& out) noexcept
    {
        const auto* start = data + position;
        const auto* zero = static_cast<const unsigned char*> (std::memchr (start, 0, size - position));
        if (zero == nullptr)
            return false;
        out = std::string_view (reinterpret_cast<const char*> (start), (std::size_t) (zero - start));
        position += out.size() + 1;
        return true;
    }

    /** The framework's compressed integer: a byte holding the count (at most
        4) of little-endian bytes that follow and, in its top bit, the sign. */
    bool compressedInt (std::int64_t& out) noexcept
    {
        unsigned char head = 0;
        if (! byte (head))
            return false;
        const int count = head & 0x7f;
        if (count > 4 || size - position < (std::size_t) count)
            return false;
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value |= (std::uint32_t) data[position++] << (8 * i);
        out = (head & 0x80) != 0 ? -(std::int64_t) value : (std::int64_t) value;
        return true;
    }

    /** One property value of the simple kinds (nothing, bool, numbers, text);
        its stored size must match its kind. */
    bool simpleValue() noexcept
    {
        std::int64_t length = 0;
        if (! compressedInt (length) || length < 0 || (std::uint64_t) length > size - position)
            return false;
        if (length == 0)
            return true;   // no value
        const auto marker = data[position];
        position += (std::size_t) length;
        switch (marker)
        {
            case 2: case 3: case 9: return length == 1;   // true, false, undefined
            case 1:                 return length == 5;   // 32-bit integer
            case 4: case 6:         return length == 9;   // double, 64-bit integer
            case 5:                 return true;          // text, its bytes counted in the length
            default:                return false;         // arrays and binary blocks are never written here
        }
    }

private:
    bool byte (unsigned char& out) noexcept
    {
        if (position >= size)
            return false;
        out = data[position++];
        return true;
    }

    const unsigned char* data;
    std::size_t size;
    std::size_t position = 0;
};

/** True when the private data is the tree the framework writes there: its
    type, a few named properties of simple kinds, no children, and nothing after it. */
bool isFrameworkPrivateTree (const unsigned char* data, std::size_t size) noexcept
{
    BinaryTreeReader reader (data, size);
    std::string_view type, name;
    std::int64_t properties = 0, children = 0;

    if (! reader.text (type) || type != kPrivateTreeType || ! reader.compressedInt (properties)
        || properties < 0 || properties > kMaxPrivateProperties)
        return false;

    for (std::int64_t i = 0; i < properties; ++i)
        if (! reader.text (name) || name.empty() || ! reader.simpleValue())
            return false;

    return reader.compressedInt (children) && children == 0 && reader.atEnd();
}

/** How many bytes of a saved state the framework may read. All of them when
    the state ends without the trailer's magic (the framework then hands all of
    it to our reader) or with a trailer exactly as the framework writes it.
    Otherwise the trailer is damaged and only our own part is kept: the bytes
    up to the zero that ends our document (the first zero after our 8-byte
    header, which is as far as our reader ever reads), or none when there is
    no such zero. The part kept then ends in a zero, so it cannot end in the
    magic. */
std::size_t readableLength (const std::vector<char>& state) noexcept
{
    const auto size = state.size();
    const auto* bytes = reinterpret_cast<const unsigned char*> (state.data());
    constexpr std::size_t magicSize = kTrailerMagic.size(), fieldSize = sizeof (std::uint64_t);

    if (size < magicSize || std::memcmp (bytes + size - magicSize, kTrailerMagic.data(), magicSize) != 0)
        return size;

    if (size >= magicSize + 2 * fieldSize)
    {
        std::uint64_t privateSize = 0;
        for (std::size_t i = 0; i < fieldSize; ++i)
            privateSize |= (std::uint64_t) bytes[size - magicSize - fieldSize + i] << (8 * i);

        const auto room = (std::uint64_t) (size - magicSize - 2 * fieldSize);
        if (privateSize <= room)
        {
            const auto privateStart = (std::size_t) (room - privateSize) + fieldSize;
            static constexpr unsigned char zeros[fieldSize] {};
            if (std::memcmp (bytes + privateStart - fieldSize, zeros, fieldSize) == 0
                && (privateSize == 0 || isFrameworkPrivateTree (bytes + privateStart, (std::size_t) privateSize)))
                return size;
        }
    }

    constexpr std::size_t headerSize = 8;
    if (size <= headerSize)
        return 0;
    const auto* zero = static_cast<const unsigned char*> (std::memchr (bytes + headerSize, 0, size - headerSize));
    return zero != nullptr ? (std::size_t) (zero - bytes) + 1 : 0;
}

/** The longest saved state taken from a host. What the plug-in writes is a
    few kilobytes: the parameters three times over (live and both A/B slots),
    two preset names (file names, at most 255 bytes each), two reference
    snapshots of twelve values, and the framework's trailer of about a hundred
    bytes; under 10 kB in all. A thousand times that still leaves room for any
    state a later version may write, and stops a damaged or hostile stream
    (hundreds of megabytes) from being held in memory and parsed. */
constexpr std::size_t kMaxStateBytes = std::size_t (4) << 20;

/** The bytes of a host's state stream, from its start to its end; false when
    the stream cannot be read from its start or holds more than
    kMaxStateBytes, which is found after reading at most one byte more. */
bool readWholeStream (IBStream& stream, std::vector<char>& out)
{
    if (stream.seek (0, IBStream::kIBSeekSet, nullptr) != kResultTrue)
        return false;

    constexpr std::size_t chunk = 1 << 16;
    for (;;)
    {
        const auto used = out.size();
        const auto wanted = std::min (chunk, kMaxStateBytes + 1 - used);
        out.resize (used + wanted);
        int32 read = 0;
        const auto result = stream.read (out.data() + used, (int32) wanted, &read);
        read = result == kResultOk ? std::max<int32> (0, std::min (read, (int32) wanted)) : 0;
        out.resize (used + (std::size_t) read);
        if (out.size() > kMaxStateBytes)
            return false;
        if (read == 0)
            return true;
    }
}

/** A state in memory, handed to the framework as a host's stream. */
class StateStream final : public IBStream, public ISizeableStream
{
public:
    StateStream (const char* d, std::size_t n) noexcept : data (d), size ((int64) n) {}

    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) override
    {
        if (is (interfaceId, IBStream_iid) || is (interfaceId, FUnknown_iid))
            *obj = static_cast<IBStream*> (this);
        else if (is (interfaceId, ISizeableStream_iid))
            *obj = static_cast<ISizeableStream*> (this);
        else
        {
            *obj = nullptr;
            return kNoInterface;
        }
        addRef();
        return kResultOk;
    }

    // Lives on the stack of setState; the framework keeps no reference past the call.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto n = std::max<int64> (0, std::min<int64> (numBytes, size - position));
        if (n > 0)
            std::memcpy (buffer, data + position, (std::size_t) n);
        position += n;
        if (numBytesRead != nullptr)
            *numBytesRead = (int32) n;
        return kResultOk;
    }

    tresult PLUGIN_API write (void*, int32, int32* numBytesWritten) override
    {
        if (numBytesWritten != nullptr)
            *numBytesWritten = 0;
        return kResultFalse;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : size;
        if (base + pos < 0 || base + pos > size)
            return kInvalidArgument;
        position = base + pos;
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos == nullptr)
            return kInvalidArgument;
        *pos = position;
        return kResultOk;
    }

    tresult PLUGIN_API getStreamSize (int64& out) override
    {
        out = size;
        return kResultOk;
    }

    tresult PLUGIN_API setStreamSize (int64) override { return kResultFalse; }

private:
    const char* data;
    int64 size;
    int64 position = 0;
};

/** The largest block the framework is prepared for, whatever the host
    announces: about 32 MB of buffers per instance. Hosts announce 4096 or
    less for playback; an offline render announcing more is served in pieces
    of this size. */
constexpr int32 kLargestPreparedBlock = 8192;

/** What a forwarded call answers, or `fallback` when it throws. */
template <typename Result, typename Call>
Result answer (Result fallback, Call&& call) noexcept
{
    try
    {
        return call();
    }
    catch (...)
    {
        return fallback;
    }
}

/** The framework's component, every call forwarded; the calls that change what
    a running block uses, and the block itself, under the processor's callback
    lock; a block longer than the framework was prepared for in pieces. */
class SerialisedComponent final : public Vst::IComponent, public Vst::IAudioProcessor
{
public:
    SerialisedComponent (Vst::IComponent* innerComponent, Vst::IAudioProcessor* innerProcessor,
                         juce::AudioProcessor& processorBehind)
        : component (innerComponent), processor (innerProcessor), audioProcessor (processorBehind),
          lock (processorBehind.getCallbackLock()) {}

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
    tresult PLUGIN_API initialize (FUnknown* context) override { return rebuilding ([&] { return component->initialize (context); }); }
    tresult PLUGIN_API terminate() override { return locked ([&] { return component->terminate(); }); }

    // IComponent
    tresult PLUGIN_API getControllerClassId (TUID classId) override
    {
        return answer<tresult> (kResultFalse, [&] { return component->getControllerClassId (classId); });
    }
    tresult PLUGIN_API setIoMode (Vst::IoMode mode) override { return answer<tresult> (kResultFalse, [&] { return component->setIoMode (mode); }); }
    int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection dir) override
    {
        return answer<int32> (0, [&] { return component->getBusCount (type, dir); });
    }
    tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override
    {
        return answer<tresult> (kResultFalse, [&] { return component->getBusInfo (type, dir, index, bus); });
    }
    tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo& in, Vst::RoutingInfo& out) override
    {
        return answer<tresult> (kResultFalse, [&] { return component->getRoutingInfo (in, out); });
    }
    tresult PLUGIN_API activateBus (Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state) override
    {
        return rebuilding ([&] { return component->activateBus (type, dir, index, state); });
    }
    tresult PLUGIN_API setActive (TBool state) override
    {
        return rebuilding ([&] { return component->setActive (state); }, state != 0);
    }
    tresult PLUGIN_API setState (IBStream* state) override
    {
        if (state == nullptr)
            return kInvalidArgument;

        try   // nothing thrown may reach the host (a state too large to hold, say)
        {
            std::vector<char> bytes;
            if (! readWholeStream (*state, bytes))
                return kResultFalse;

            const auto length = readableLength (bytes);
            if (length == 0 || ! velmora::holdsRestorableState (bytes.data(), length))
                return kResultFalse;   // nothing of it applied: the state in force stays

            StateStream checked (bytes.data(), length);
            return component->setState (&checked);
        }
        catch (...)
        {
            return kResultFalse;
        }
    }
    tresult PLUGIN_API getState (IBStream* state) override { return answer<tresult> (kResultFalse, [&] { return component->getState (state); }); }

    // IAudioProcessor
    tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement* inputs, int32 numIns,
                                           Vst::SpeakerArrangement* outputs, int32 numOuts) override
    {
        return rebuilding ([&] { return processor->setBusArrangements (inputs, numIns, outputs, numOuts); });
    }
    tresult PLUGIN_API getBusArrangement (Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arr) override
    {
        return answer<tresult> (kResultFalse, [&] { return processor->getBusArrangement (dir, index, arr); });
    }
    tresult PLUGIN_API canProcessSampleSize (int32 size) override
    {
        return answer<tresult> (kResultFalse, [&] { return processor->canProcessSampleSize (size); });
    }
    uint32 PLUGIN_API getLatencySamples() override { return answer<uint32> (0, [&] { return processor->getLatencySamples(); }); }

    /** Refused below one sample, as the framework would prepare for nothing
        and then refuse every block (or throw on a negative size); the
        framework keeps the setup in force. Above kLargestPreparedBlock the
        framework sees a copy announcing that, and the host's own struct
        stays as it was. */
    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& setup) override
    {
        if (setup.maxSamplesPerBlock < 1)
            return kResultFalse;

        auto bounded = setup;
        bounded.maxSamplesPerBlock = std::min (setup.maxSamplesPerBlock, kLargestPreparedBlock);
        return rebuilding ([&] { return processor->setupProcessing (bounded); });
    }
    tresult PLUGIN_API setProcessing (TBool state) override { return locked ([&] { return processor->setProcessing (state); }); }

    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        const juce::ScopedLock sl (lock);
        const auto result = unprepared ? kResultFalse : answer<tresult> (kResultFalse, [&] { return processInPieces (data); });
        if (result != kResultOk)
            velmora::host::vst3::silenceOutputs (data);
        return result;
    }
    uint32 PLUGIN_API getTailSamples() override { return answer<uint32> (0, [&] { return processor->getTailSamples(); }); }

private:
    /** The framework prepares its buffers, and sets the processor's block size,
        for the largest block of the last setupProcessing or activation (which
        take the same lock), and processes in the precision set up there. */
    tresult processInPieces (Vst::ProcessData& data)
    {
        const auto sampleSize = audioProcessor.isUsingDoublePrecision() ? Vst::kSample64 : Vst::kSample32;
        return pieces.process (*processor, data, audioProcessor.getBlockSize(), sampleSize);
    }

    template <typename Call>
    tresult locked (Call&& call) noexcept
    {
        const juce::ScopedLock sl (lock);
        return answer<tresult> (kResultFalse, call);
    }

    /** A call that rebuilds what the blocks use. One that throws may leave
        that half built (the framework's block size set, its buffers not
        sized for it), so blocks are refused until an activation, which
        prepares the framework and the processor afresh, completes. */
    template <typename Call>
    tresult rebuilding (Call&& call, bool activates = false) noexcept
    {
        const juce::ScopedLock sl (lock);
        try
        {
            const auto result = call();
            if (activates && result == kResultOk)
                unprepared = false;
            return result;
        }
        catch (...)
        {
            unprepared = true;
            return kResultFalse;
        }
    }

    Vst::IComponent* component;
    Vst::IAudioProcessor* processor;
    juce::AudioProcessor& audioProcessor;
    const juce::CriticalSection& lock;
    velmora::host::vst3::BlockPieces pieces;
    bool unprepared = false;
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
        if (obj == nullptr)
            return kInvalidArgument;
        *obj = nullptr;
        return answer<tresult> (kOutOfMemory, [&] { return create (cid, interfaceId, obj); });
    }

private:
    tresult create (FIDString cid, FIDString interfaceId, void** obj)
    {
        Vst::IComponent* component = nullptr;
        if (! isAudioModule (cid) || inner->createInstance (cid, Vst::IComponent_iid, (void**) &component) != kResultOk
            || component == nullptr)
            return velmora::host::createControllerBehindFront (*inner, cid, interfaceId, obj);   // the edit controller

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

        auto* front = new (std::nothrow) SerialisedComponent (component, processor, *static_cast<juce::AudioProcessor*> (access));
        if (front == nullptr)
        {
            processor->release();
            component->release();
            return kOutOfMemory;
        }
        const auto result = front->queryInterface (interfaceId, obj);
        front->release();
        return result;
    }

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
