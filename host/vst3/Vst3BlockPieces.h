#pragma once
// Serves a process() call longer than the framework's component was prepared
// for in pieces it can take. The framework sizes its buffer mapping for the
// largest block announced in setupProcessing and copies every block into it
// without checking, so a host that breaks that promise (offline renders and
// bounce paths do) would have it write past its buffers. Each piece sees the
// host's audio at its own offset, the parameter changes and events that fall
// inside it at their positions relative to it, and the transport advanced to
// its start; the framework then processes it exactly as it would a legal
// block of the same samples.
//
// Audio thread, under the caller's lock: everything a piece needs is a fixed
// member, so serving a long block allocates nothing.
#include <juce_core/juce_core.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow")
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

namespace velmora::host::vst3
{
using namespace Steinberg;

/** Where a piece lies in the host's block: [start, end) of total samples. A
    position outside the block (a host's mistake) counts as its first or last
    sample, so every change and event reaches exactly one piece. */
struct PieceRange
{
    int32 start = 0, end = 0, total = 0;

    bool holds (int32 offset) const noexcept
    {
        const auto clamped = offset < 0 ? 0 : (offset >= total ? total - 1 : offset);
        return clamped >= start && clamped < end;
    }

    int32 relative (int32 offset) const noexcept
    {
        const auto clamped = offset < 0 ? 0 : (offset >= total ? total - 1 : offset);
        return clamped - start;
    }
};

/** One of the host's parameter queues, showing only the points of a piece. */
class PieceParamQueue final : public Vst::IParamValueQueue
{
public:
    void show (Vst::IParamValueQueue* hostQueue, const PieceRange& pieceRange) noexcept
    {
        queue = hostQueue;
        range = &pieceRange;
    }

    tresult PLUGIN_API queryInterface (const TUID, void** obj) override { *obj = nullptr; return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    Vst::ParamID PLUGIN_API getParameterId() override { return queue->getParameterId(); }
    int32 PLUGIN_API getPointCount() override;
    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override;
    tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32& index) override { index = -1; return kResultFalse; }

private:
    Vst::IParamValueQueue* queue = nullptr;
    const PieceRange* range = nullptr;
};

/** The host's input parameter changes, each queue showing a piece's points. */
class PieceParameterChanges final : public Vst::IParameterChanges
{
public:
    void show (Vst::IParameterChanges* hostChanges, const PieceRange& pieceRange) noexcept
    {
        changes = hostChanges;
        range = &pieceRange;
    }

    tresult PLUGIN_API queryInterface (const TUID, void** obj) override { *obj = nullptr; return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    int32 PLUGIN_API getParameterCount() override { return changes->getParameterCount(); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override;
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32& index) override
    {
        index = -1;
        return nullptr;
    }

private:
    // One view per queue index; a host sends at most one queue per parameter,
    // and a reader beyond this many (which holds them one at a time, as the
    // framework does) gets views reused in turn.
    static constexpr int32 kViews = 64;
    PieceParamQueue views[kViews];
    Vst::IParameterChanges* changes = nullptr;
    const PieceRange* range = nullptr;
};

/** The host's input events of a piece (read), or its output events (added at
    the piece's offset in the host's block). */
class PieceEventList final : public Vst::IEventList
{
public:
    void show (Vst::IEventList* hostEvents, const PieceRange& pieceRange) noexcept
    {
        events = hostEvents;
        range = &pieceRange;
    }

    tresult PLUGIN_API queryInterface (const TUID, void** obj) override { *obj = nullptr; return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    int32 PLUGIN_API getEventCount() override;
    tresult PLUGIN_API getEvent (int32 index, Vst::Event& e) override;
    tresult PLUGIN_API addEvent (Vst::Event& e) override;

private:
    Vst::IEventList* events = nullptr;
    const PieceRange* range = nullptr;
};

/** Zeros every output channel the host gave a buffer for, over the block's
    samples, in the precision the block declares (in-place buffers included):
    what the host gets from a block that was refused, instead of its own input
    or a partly processed block. The framework does the same for a bus layout
    it cannot use. */
void silenceOutputs (const Vst::ProcessData& data) noexcept;

/** Splits over-long process() calls; one per component. */
class BlockPieces
{
public:
    /** Calls process once per piece of at most `limit` samples, or once with
        the host's data when the block is empty or not longer than the limit.
        Answers the first failure of a piece, and kResultFalse without
        processing when the block's samples are not of `sampleSize` (the
        framework would read and write them as such), the limit is below 1
        or the host's buses do not fit the fixed views. */
    tresult process (Vst::IAudioProcessor& processor, Vst::ProcessData& data, int32 limit, int32 sampleSize) noexcept;

private:
    bool pointAudio (const Vst::ProcessData& data, int32 offset, int32 sampleSize) noexcept;
    void advanceContext (const Vst::ProcessContext& host, int32 offset) noexcept;

    static constexpr int32 kMaxBuses = 16, kMaxChannels = 256;   // per direction, far beyond a stereo effect
    Vst::AudioBusBuffers inputs[kMaxBuses] {}, outputs[kMaxBuses] {};
    void* inputChannels[kMaxChannels] {};
    void* outputChannels[kMaxChannels] {};
    PieceRange range;
    PieceParameterChanges parameterChanges;
    PieceEventList inputEvents, outputEvents;
    Vst::ProcessContext context {};
};
} // namespace velmora::host::vst3
