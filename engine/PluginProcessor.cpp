#include "engine/PluginProcessor.h"
#include "engine/SmootherTarget.h"
#include "engine/dsp/DspMath.h"

using velmora::ParamIds::count;
namespace PC = velmora::ParamConvert;

namespace
{
enum ParamIndex
{
    pInputGain, pCeiling, pMsMode, pAttack, pRelease, pAutoRelease, pLookahead,
    pOversampling, pDetection, pStereoLink, pCharacter, pCharacterMix, pBypassMode, pTruePeak
};

constexpr int kBypassFadeLength = 512;
constexpr int kMsFadeLength = 64;
constexpr int kStageDelay = 78;

std::unique_ptr<juce::dsp::Oversampling<float>> makeOversampler (int factorExponent)
{
    return std::make_unique<juce::dsp::Oversampling<float>> (
        2, (size_t) factorExponent, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, false);
}

/** Sizes a two-channel buffer, keeping its memory when the size is unchanged. */
void sizeRing (juce::AudioBuffer<float>& buffer, int length, float fill)
{
    buffer.setSize (2, length, false, false, true);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), fill, length);
}

/** sqrt(S / (2N) + 1e-12) over both channels, summed in sample order; 0 for an empty block. */
float blockRms (const float* l, const float* r, int n) noexcept
{
    if (n <= 0)
        return 0.0f;

    float sum = 0.0f;
    for (int i = 0; i < n; ++i)
        sum += l[i] * l[i] + r[i] * r[i];

    return std::sqrt (sum / (float) (2 * n) + 1e-12f);
}

/** Position of the sample written `delay` samples before sample i of an
    n-sample block whose samples have all been written. */
inline int delayedIndex (int writePos, int n, int delay, int i, int length) noexcept
{
    return (writePos - n - delay + i + 2 * length) % length;
}

inline void writeToRing (juce::AudioBuffer<float>& ring, int length, int& writePos,
                         const float* l, const float* r, int n) noexcept
{
    auto* rl = ring.getWritePointer (0);
    auto* rr = ring.getWritePointer (1);
    for (int i = 0; i < n; ++i)
    {
        rl[writePos] = l[i];
        rr[writePos] = r[i];
        if (++writePos == length)
            writePos = 0;
    }
}
} // namespace

//==============================================================================
NewProjectAudioProcessor::NewProjectAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, &undoManager, "PARAMETERS", velmora::createParameterLayout())
{
    resetABSlotsFromLiveState();
}

NewProjectAudioProcessor::~NewProjectAudioProcessor()
{
    stopTimer();
}

const juce::String NewProjectAudioProcessor::getName() const { return "Velmora"; }
double NewProjectAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool NewProjectAudioProcessor::acceptsMidi() const { return false; }
bool NewProjectAudioProcessor::producesMidi() const { return false; }
bool NewProjectAudioProcessor::isMidiEffect() const { return false; }
bool NewProjectAudioProcessor::hasEditor() const { return true; }
int NewProjectAudioProcessor::getNumPrograms() { return 1; }
int NewProjectAudioProcessor::getCurrentProgram() { return 0; }
void NewProjectAudioProcessor::setCurrentProgram (int) {}
const juce::String NewProjectAudioProcessor::getProgramName (int) { return {}; }
void NewProjectAudioProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorEditor* NewProjectAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

bool NewProjectAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo() && layouts.getMainInputChannelSet() == out;
}

void NewProjectAudioProcessor::releaseResources()
{
}

//==============================================================================
int NewProjectAudioProcessor::lookaheadLength (int index, double sampleRate) noexcept
{
    const int la = juce::roundToInt ((double) velmora::kLA[(size_t) index] * sampleRate / 1000.0);
    return la < 2 ? 1 : la;
}

int NewProjectAudioProcessor::roundedLatency (const juce::dsp::Oversampling<float>* os) noexcept
{
    return os != nullptr ? juce::roundToInt (os->getLatencyInSamples()) : 0;
}

int NewProjectAudioProcessor::computeLatencySamples() const noexcept
{
    return roundedLatency (activeOversampler) + lookaheadSamples + tpOversamplerLatency + kStageDelay;
}

void NewProjectAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // Everything is sized from at least one sample, so a host that announces a
    // largest block of 0 cannot leave zero-length buffers behind.
    const int blockSize = std::max (1, samplesPerBlock);

    fs = sampleRate;

    for (int i = 0; i < 4; ++i)
    {
        oversamplers[(size_t) i] = makeOversampler (i);
        oversamplers[(size_t) i]->initProcessing ((size_t) blockSize);
    }

    activeOversamplingIndex = PC::clampedChoice (rawParams.get (pOversampling), 3);
    activeOversampler = oversamplers[(size_t) activeOversamplingIndex].get();

    tpOversampler = makeOversampler (3);
    tpOversampler->initProcessing ((size_t) blockSize);
    tpOversampler->reset();
    tpOversamplerLatency = roundedLatency (tpOversampler.get());

    maxBlock = blockSize;

    int largestOversamplerLatency = 0;
    for (auto& os : oversamplers)
        largestOversamplerLatency = std::max (largestOversamplerLatency, roundedLatency (os.get()));
    const int longestLookahead = std::max (1, juce::roundToInt (10.0 * fs / 1000.0));
    ringLength = tpOversamplerLatency + blockSize + longestLookahead + largestOversamplerLatency + kStageDelay;

    postTrimLength = ringLength + 32;

    sizeRing (deltaHistory, blockSize + 63, 0.0f);
    sizeRing (lookaheadRing, ringLength, 0.0f);
    sizeRing (gainRing, ringLength, 1.0f);
    sizeRing (rawRing, ringLength, 0.0f);
    sizeRing (postTrimRing, postTrimLength, 0.0f);
    sizeRing (wetRing, ringLength, 0.0f);
    sizeRing (tpOffDelay, ringLength, 0.0f);
    tpOffDelayWrite = 0;
    sizeRing (shadowBuffer, blockSize, 0.0f);

    lookaheadSamples = lookaheadLength (PC::clampedChoice (rawParams.get (pLookahead), 4), fs);

    flushProcessingState();

    setLatencySamples (computeLatencySamples());

    const auto steps = [this] (double seconds) { return (int) std::floor (seconds * fs); };
    inputGainSmoother.reset (steps (0.01));
    inputGainSmoother.setCurrentAndTargetValue (PC::levelToGain (rawParams.get (pInputGain)));
    ceilingSmoother.reset (steps (0.01));
    ceilingSmoother.setCurrentAndTargetValue (PC::levelToGain (rawParams.get (pCeiling)));
    prevMsMode = PC::isOn (rawParams.get (pMsMode));
    msModeKnown = false;
    msFadeOutCount = 0;
    gainMatchSmoother.reset (steps (0.03));
    gainMatchSmoother.setCurrentAndTargetValue (1.0f);
    mixSmoother.reset (steps (0.01));
    mixSmoother.setCurrentAndTargetValue (rawParams.get (pCharacterMix) / 100.0f);

    rawWritePos = postTrimWritePos = wetWritePos = 0;

    prepareDuckGain (steps (0.015));

    prepared = true;
}

void NewProjectAudioProcessor::flushProcessingState()
{
    for (int ch = 0; ch < 2; ++ch)
    {
        juce::FloatVectorOperations::clear (lookaheadRing.getWritePointer (ch), ringLength);
        juce::FloatVectorOperations::fill (gainRing.getWritePointer (ch), 1.0f, ringLength);
        juce::FloatVectorOperations::clear (rawRing.getWritePointer (ch), ringLength);
        juce::FloatVectorOperations::clear (postTrimRing.getWritePointer (ch), postTrimLength);
        juce::FloatVectorOperations::clear (wetRing.getWritePointer (ch), ringLength);
        juce::FloatVectorOperations::clear (tpOffDelay.getWritePointer (ch), ringLength);
    }

    ringWritePos = rawWritePos = postTrimWritePos = wetWritePos = tpOffDelayWrite = 0;

    msFadeInCount = 0;

    for (auto* s : { &mixSmoother, &inputGainSmoother, &ceilingSmoother, &gainMatchSmoother })
        s->setCurrentAndTargetValue (s->getTargetValue());
}

//==============================================================================
void NewProjectAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBlockInternal (buffer, midi, false);
}

void NewProjectAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBlockInternal (buffer, midi, true);
}

void NewProjectAudioProcessor::processBlockInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&, bool hostBypassed)
{
    juce::ScopedNoDenormals noDenormals;

    const int total = buffer.getNumSamples();

    // Nothing is sized before the first preparation: silence instead of a crash.
    if (! prepared || buffer.getNumChannels() < 2)
    {
        buffer.clear();
        return;
    }

    // A host that passes more than it announced is served in pieces the
    // buffers were sized for. The views refer to the host's memory.
    int offset = 0;
    do
    {
        const int n = std::min (maxBlock, total - offset);
        juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), offset, n);
        processChunk (chunk, hostBypassed);
        offset += n;
    } while (offset < total);
}

void NewProjectAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer, bool hostBypassed)
{
    const int n = buffer.getNumSamples();

    // Step 1: duck requests; surplus output channels are silent; non-finite samples become 0.
    consumeDuckRequests();

    for (int ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        if (ch < buffer.getNumChannels())
            buffer.clear (ch, 0, n);

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* d = buffer.getWritePointer (ch);
        for (int i = 0; i < n; ++i)
            d[i] = velmora::dsp::sanitise (d[i]);
    }

    // Step 2: parameters.
    BlockContext ctx;
    readParameters (ctx, n, hostBypassed);

    // Step 3: oversampling and lookahead.
    prepareOversampling (ctx);
    prepareLookahead (ctx);

    // Step 4: changes of discrete settings.
    const bool msSwitchBlock = handleSettingChanges (ctx);

    // Step 5: input stage.
    runInputStage (buffer, ctx);

    // Steps 6 and 7: the limiter, until the gain computer joins: the lookahead delay alone.
    {
        writeToRing (lookaheadRing, ringLength, ringWritePos, buffer.getReadPointer (0), buffer.getReadPointer (1), n);
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* d = buffer.getWritePointer (ch);
            const auto* ring = lookaheadRing.getReadPointer (ch);
            for (int i = 0; i < n; ++i)
                d[i] = ring[delayedIndex (ringWritePos, n, lookaheadSamples, i, ringLength)];
        }
        for (int i = 0; i < n; ++i)
            ceilingSmoother.getNextValue();
        if (n > 0)
            ctx.ceilingLin = ceilingSmoother.getCurrentValue();
        if (ctx.msMode)
        {
            auto* m = buffer.getWritePointer (0);
            auto* s = buffer.getWritePointer (1);
            for (int i = 0; i < n; ++i)
            {
                const float mid = m[i], side = s[i];
                m[i] = mid + side;
                s[i] = mid - side;
            }
        }
    }

    // Step 9: wet ring.
    writeWetRing (buffer, ctx);

    // Step 13: monitoring stages.
    applyBypassCrossfade (buffer, ctx);
    applyMono (buffer);
    applyMidSideSwitch (buffer, msSwitchBlock);
    applyDuckGain (buffer);
}

//==============================================================================
void NewProjectAudioProcessor::readParameters (BlockContext& ctx, int numSamples, bool hostBypassed) noexcept
{
    ctx.inputGainLin = PC::levelToGain (rawParams.get (pInputGain));
    ctx.ceilingLin = PC::levelToGain (rawParams.get (pCeiling));
    ctx.msMode = PC::isOn (rawParams.get (pMsMode));
    ctx.attackMs = rawParams.get (pAttack);
    ctx.releaseMs = rawParams.get (pRelease);
    ctx.autoRelease = PC::isOn (rawParams.get (pAutoRelease));
    ctx.lookaheadIndex = PC::clampedChoice (rawParams.get (pLookahead), 4);
    ctx.oversamplingIndex = PC::clampedChoice (rawParams.get (pOversampling), 3);
    ctx.detection = PC::choice (rawParams.get (pDetection));
    ctx.stereoLink = rawParams.get (pStereoLink) / 100.0f;
    ctx.character = PC::choice (rawParams.get (pCharacter));
    ctx.characterMix = rawParams.get (pCharacterMix) / 100.0f;
    ctx.bypassMode = PC::choice (rawParams.get (pBypassMode));
    ctx.truePeak = PC::isOn (rawParams.get (pTruePeak));
    ctx.numSamples = numSamples;

    msModeActive.store (ctx.msMode);

    velmora::setTargetIfChanged (inputGainSmoother, ctx.inputGainLin);
    velmora::setTargetIfChanged (ceilingSmoother, ctx.ceilingLin);
    velmora::setTargetIfChanged (mixSmoother, ctx.characterMix);

    if (hostBypassed)
        ctx.bypassMode = 1;
}

void NewProjectAudioProcessor::prepareOversampling (const BlockContext& ctx)
{
    if (ctx.oversamplingIndex == activeOversamplingIndex)
        return;

    activeOversamplingIndex = ctx.oversamplingIndex;
    activeOversampler = oversamplers[(size_t) activeOversamplingIndex].get();
    flushProcessingState();
    setLatencySamples (computeLatencySamples());
}

void NewProjectAudioProcessor::prepareLookahead (const BlockContext& ctx)
{
    const int la = lookaheadLength (ctx.lookaheadIndex, fs);
    if (la == lookaheadSamples)
        return;

    lookaheadSamples = la;
    flushProcessingState();
    setLatencySamples (computeLatencySamples());
}

bool NewProjectAudioProcessor::handleSettingChanges (const BlockContext& ctx) noexcept
{
    if (ctx.bypassMode == 1 && prevBypassMode != 1)
    {
        bypassFadeToBypass = true;
        bypassFadeCount = kBypassFadeLength - bypassFadeCount;
    }
    else if (ctx.bypassMode != 1 && prevBypassMode == 1)
    {
        bypassFadeToBypass = false;
        bypassFadeCount = kBypassFadeLength - bypassFadeCount;
    }

    prevCharacter = ctx.character;
    prevBypassMode = ctx.bypassMode;
    prevDetection = ctx.detection;

    bool switchBlock = false;
    if (msModeKnown && ctx.msMode != prevMsMode)
    {
        flushProcessingState();
        switchBlock = true;
    }
    prevMsMode = ctx.msMode;
    msModeKnown = true;
    return switchBlock;
}

void NewProjectAudioProcessor::runInputStage (juce::AudioBuffer<float>& buffer, BlockContext& ctx) noexcept
{
    const int n = ctx.numSamples;
    auto* l = buffer.getWritePointer (0);
    auto* r = buffer.getWritePointer (1);

    writeToRing (rawRing, ringLength, rawWritePos, l, r, n);
    ctx.inputRms = blockRms (l, r, n);

    for (int i = 0; i < n; ++i)
    {
        const float g = inputGainSmoother.getNextValue();
        l[i] *= g;
        r[i] *= g;
    }

    writeToRing (postTrimRing, postTrimLength, postTrimWritePos, l, r, n);

    if (ctx.msMode)
    {
        for (int i = 0; i < n; ++i)
        {
            const float left = l[i], right = r[i];
            l[i] = (left + right) * 0.5f;
            r[i] = (left - right) * 0.5f;
        }
    }
}

void NewProjectAudioProcessor::writeWetRing (juce::AudioBuffer<float>& buffer, BlockContext& ctx) noexcept
{
    const auto* l = buffer.getReadPointer (0);
    const auto* r = buffer.getReadPointer (1);
    writeToRing (wetRing, ringLength, wetWritePos, l, r, ctx.numSamples);
    ctx.outputRms = blockRms (l, r, ctx.numSamples);
}

void NewProjectAudioProcessor::applyBypassCrossfade (juce::AudioBuffer<float>& buffer, const BlockContext& ctx) noexcept
{
    if (ctx.bypassMode != 1 && bypassFadeCount <= 0)
        return;

    const int n = ctx.numSamples;
    const int latency = computeLatencySamples();
    for (int i = 0; i < n; ++i)
    {
        const int p = delayedIndex (rawWritePos, n, latency, i, ringLength);
        if (bypassFadeCount > 0)
        {
            const float t = (float) (kBypassFadeLength - bypassFadeCount) * 0.001953125f;
            const float w = bypassFadeToBypass ? 1.0f - t : t;
            for (int ch = 0; ch < 2; ++ch)
            {
                auto* d = buffer.getWritePointer (ch);
                d[i] = w * d[i] + (1.0f - w) * rawRing.getSample (ch, p);
            }
            --bypassFadeCount;
        }
        else if (ctx.bypassMode == 1)
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.getWritePointer (ch)[i] = rawRing.getSample (ch, p);
        }
    }
}

void NewProjectAudioProcessor::applyMono (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! monoMonitor.load())
        return;

    auto* l = buffer.getWritePointer (0);
    auto* r = buffer.getWritePointer (1);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        l[i] = r[i] = (l[i] + r[i]) * 0.5f;
}

void NewProjectAudioProcessor::applyMidSideSwitch (juce::AudioBuffer<float>& buffer, bool switchBlock) noexcept
{
    const int n = buffer.getNumSamples();
    auto* l = buffer.getWritePointer (0);
    auto* r = buffer.getWritePointer (1);

    if (switchBlock)
        msFadeOutCount = kMsFadeLength;

    // The fall from the last output to silence runs over 64 samples whatever
    // the block size; the fade-in starts with the block after it ends.
    if (msFadeOutCount > 0)
    {
        for (int i = 0; i < n; ++i)
        {
            if (msFadeOutCount > 0)
            {
                const float k = (float) (kMsFadeLength - msFadeOutCount) * -0.015625f + 1.0f;
                l[i] = lastOutputL * k;
                r[i] = lastOutputR * k;
                if (--msFadeOutCount == 0)
                    msFadeInCount = kMsFadeLength;
            }
            else
            {
                l[i] = r[i] = 0.0f;
            }
        }
        return;
    }

    if (msFadeInCount > 0)
    {
        for (int i = 0; i < std::min (n, msFadeInCount); ++i)
        {
            const float k = (float) (i - msFadeInCount + kMsFadeLength) * 0.015625f;
            l[i] *= k;
            r[i] *= k;
        }
        msFadeInCount = std::max (0, msFadeInCount - n);
    }

    if (n >= 1)
    {
        lastOutputL = l[n - 1];
        lastOutputR = r[n - 1];
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new NewProjectAudioProcessor();
}
