/*
 * Serves one host process() call to the processor as several shorter calls when the host's block
 * is longer than the processor was prepared for, and zeroes a block's outputs on request.
 * BlockPieces::process sets a range for each piece, points the piece's bus buffers at that stretch
 * of the host's audio, and moves the transport context forward to the piece's start. The
 * parameter-queue and event-list views sit between the processor and the host's lists: they show
 * only the points and events the current range holds and rebase their offsets, and they shift
 * events the processor adds back onto the host's timeline.
 */
#include "host/vst3/Vst3BlockPieces.h"

#include <algorithm>
#include <cstring>

namespace velmora::host::vst3
{
//==============================================================================
int32 PLUGIN_API PieceParamQueue::getPointCount()
{
    // Scans the whole host queue on every call, so the count always matches the current range
    // without any cached state.
    int32 count = 0;
    int32 offset = 0;
    Vst::ParamValue value = 0;
    for (int32 i = 0, n = queue->getPointCount(); i < n; ++i)
        if (queue->getPoint (i, offset, value) == kResultOk && range->holds (offset))
            ++count;
    return count;
}

tresult PLUGIN_API PieceParamQueue::getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value)
{
    int32 offset = 0;
    Vst::ParamValue v = 0;
    // The loop counts only the points inside the range, so index picks the index-th kept point,
    // not the host's index-th point.
    for (int32 i = 0, n = queue->getPointCount(), seen = 0; i < n && index >= 0; ++i)
    {
        if (queue->getPoint (i, offset, v) != kResultOk || ! range->holds (offset))
            continue;
        if (seen++ == index)
        {
            sampleOffset = range->relative (offset);
            value = v;
            return kResultOk;
        }
    }
    return kResultFalse;
}

Vst::IParamValueQueue* PLUGIN_API PieceParameterChanges::getParameterData (int32 index)
{
    // A negative index never reaches the host's list.
    auto* queue = index >= 0 ? changes->getParameterData (index) : nullptr;
    if (queue == nullptr)
        return nullptr;
    // Views come from a fixed pool of kViews, chosen by the index, so a parameter's view is
    // refilled whenever it is asked for.
    auto& view = views[index % kViews];
    view.show (queue, *range);
    return &view;
}

//==============================================================================
int32 PLUGIN_API PieceEventList::getEventCount()
{
    // Each call rescans the whole host list, as in the parameter queue's count.
    int32 count = 0;
    Vst::Event e {};
    for (int32 i = 0, n = events->getEventCount(); i < n; ++i)
        if (events->getEvent (i, e) == kResultOk && range->holds (e.sampleOffset))
            ++count;
    return count;
}

tresult PLUGIN_API PieceEventList::getEvent (int32 index, Vst::Event& out)
{
    Vst::Event e {};
    for (int32 i = 0, n = events->getEventCount(), seen = 0; i < n && index >= 0; ++i)
    {
        if (events->getEvent (i, e) != kResultOk || ! range->holds (e.sampleOffset))
            continue;
        if (seen++ == index)
        {
            out = e;
            out.sampleOffset = range->relative (e.sampleOffset);
            return kResultOk;
        }
    }
    return kResultFalse;
}

tresult PLUGIN_API PieceEventList::addEvent (Vst::Event& e)
{
    auto shifted = e;
    // The processor's offsets are relative to the piece. Adding the range's start puts them back
    // on the host's block, so an event at 100 in a piece starting at 8192 goes out at 8292.
    shifted.sampleOffset += range->start;
    return events->addEvent (shifted);
}

//==============================================================================
bool BlockPieces::pointAudio (const Vst::ProcessData& data, int32 offset, int32 sampleSize) noexcept
{
    const auto bytesPerSample = (std::size_t) (sampleSize == Vst::kSample64 ? sizeof (double) : sizeof (float));

    // Fills one direction's bus array and channel pool. It gives up when the buses or their
    // channels would not fit in the fixed arrays.
    const auto point = [&] (const Vst::AudioBusBuffers* host, int32 numBuses, Vst::AudioBusBuffers* piece, void** pool)
    {
        if (numBuses < 0 || numBuses > kMaxBuses || (numBuses > 0 && host == nullptr))
            return false;

        int32 used = 0;
        for (int32 b = 0; b < numBuses; ++b)
        {
            piece[b] = host[b];
            auto** channels = reinterpret_cast<void**> (host[b].channelBuffers32);   // either member: the same pointer
            const auto numChannels = host[b].numChannels;
            if (channels == nullptr || numChannels <= 0)
                continue;
            // Written as a subtraction so that the sum used + numChannels cannot overflow.
            if (numChannels > kMaxChannels - used)
                return false;

            for (int32 c = 0; c < numChannels; ++c)
                pool[used + c] = channels[c] == nullptr ? nullptr
                                                        : static_cast<char*> (channels[c]) + (std::size_t) offset * bytesPerSample;
            // The piece's bus points into the pool, so these pointers stay valid only until the
            // next pointAudio call.
            piece[b].channelBuffers32 = reinterpret_cast<Vst::Sample32**> (pool + used);
            used += numChannels;
        }
        return true;
    };

    return point (data.inputs, data.numInputs, inputs, inputChannels)
        && point (data.outputs, data.numOutputs, outputs, outputChannels);
}

void silenceOutputs (const Vst::ProcessData& data) noexcept
{
    if (data.numSamples <= 0 || data.numOutputs <= 0 || data.outputs == nullptr)
        return;

    // This is a byte count per channel. For example, 512 float samples give 2048 bytes.
    const auto bytes = (std::size_t) data.numSamples
                     * (data.symbolicSampleSize == Vst::kSample64 ? sizeof (Vst::Sample64) : sizeof (Vst::Sample32));

    for (int32 b = 0; b < data.numOutputs; ++b)
    {
        const auto& bus = data.outputs[b];
        auto** channels = reinterpret_cast<void**> (bus.channelBuffers32);   // either member: the same pointer
        if (channels == nullptr)
            continue;
        for (int32 c = 0; c < bus.numChannels; ++c)
            if (channels[c] != nullptr)
                std::memset (channels[c], 0, bytes);
    }
}

void BlockPieces::advanceContext (const Vst::ProcessContext& host, int32 offset) noexcept
{
    // Each piece starts again from the host's context, so offsets never build up from one piece to
    // the next. At 48 kHz and 120 BPM, an offset of 8192 adds 0.1707 s, which is 0.341 quarter
    // notes and about 170666666 ns.
    context = host;
    context.projectTimeSamples += offset;
    context.continousTimeSamples += offset;

    if (host.sampleRate > 0.0)
    {
        const double seconds = (double) offset / host.sampleRate;
        if ((host.state & Vst::ProcessContext::kProjectTimeMusicValid) != 0 && (host.state & Vst::ProcessContext::kTempoValid) != 0)
            context.projectTimeMusic += seconds * host.tempo / 60.0;
        if ((host.state & Vst::ProcessContext::kSystemTimeValid) != 0)
            context.systemTime += (int64) (seconds * 1.0e9);
    }
}

tresult BlockPieces::process (Vst::IAudioProcessor& processor, Vst::ProcessData& data, int32 limit, int32 sampleSize) noexcept
{
    // The per-sample byte stride in pointAudio depends on the precision, so a block in any other
    // precision is refused.
    if (data.symbolicSampleSize != sampleSize)
        return kResultFalse;

    const auto total = data.numSamples;
    // Blocks that fit are forwarded untouched, and so are blocks with zero or negative length.
    if (total <= 0 || total <= limit)
        return processor.process (data);

    if (limit < 1)
        return kResultFalse;

    auto piece = data;
    piece.inputs = inputs;
    piece.outputs = outputs;
    // The views are set up once per block. They read the member range, which the loop updates for
    // each piece.
    piece.processContext = data.processContext != nullptr ? &context : nullptr;
    piece.inputParameterChanges = data.inputParameterChanges != nullptr ? &parameterChanges : nullptr;
    piece.inputEvents = data.inputEvents != nullptr ? &inputEvents : nullptr;
    piece.outputEvents = data.outputEvents != nullptr ? &outputEvents : nullptr;
    parameterChanges.show (data.inputParameterChanges, range);
    inputEvents.show (data.inputEvents, range);
    outputEvents.show (data.outputEvents, range);

    for (int32 start = 0; start < total; start += limit)
    {
        // With total 20000 and limit 8192, the pieces are [0,8192), [8192,16384) and
        // [16384,20000).
        range = { start, start + std::min (limit, total - start), total };
        if (! pointAudio (data, start, sampleSize))
            return kResultFalse;

        piece.numSamples = range.end - range.start;
        if (data.processContext != nullptr)
            advanceContext (*data.processContext, start);

        // The parameters the processor changed are reported once, after the
        // last piece, with their latest values (the framework reports at most
        // one point per parameter and block, and keeps a change until then).
        piece.outputParameterChanges = range.end == total ? data.outputParameterChanges : nullptr;

        // A failing piece stops the block, and the later pieces are not processed.
        if (const auto result = processor.process (piece); result != kResultOk)
            return result;
    }
    return kResultOk;
}
} // namespace velmora::host::vst3
