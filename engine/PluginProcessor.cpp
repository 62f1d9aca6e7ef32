#include "engine/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "engine/SmootherTarget.h"
#include "engine/dsp/DspMath.h"
#include "host/CreatedProcessor.h"
#include "host/Vst3ProcessorAccess.h"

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
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && ! mm->isThisTheMessageThread())
        teardownLock.emplace();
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
    return new NewProjectAudioProcessorEditor (*this);
}

int32_t NewProjectAudioProcessor::queryIAudioProcessor (const Steinberg::TUID iid, void** obj)
{
    return velmora::host::answerProcessorAccess (*this, iid, obj);
}

bool NewProjectAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo() && layouts.getMainInputChannelSet() == out;
}

void NewProjectAudioProcessor::releaseResources()
{
    const juce::ScopedLock blockLock (getCallbackLock());
    loudnessTracker.reset();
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
    // Some hosts re-activate from another thread while a block is running (on a
    // latency change, for example). The framework's wrappers hold this lock around
    // every block, so the preparation waits for the block in progress and the next
    // block waits for the preparation. The analysis workers never take it.
    const juce::ScopedLock blockLock (getCallbackLock());

    // Everything is sized from at least one sample, so a host that announces a
    // largest block of 0 cannot leave zero-length buffers behind.
    const int largestBlock = std::max (1, samplesPerBlock);

    // With the rate and the largest block unchanged, everything built for them is
    // kept and only cleared: a re-activation then allocates and frees nothing.
    const bool sameShape = prepared && sampleRate == fs && largestBlock == maxBlock;

    fs = sampleRate;

    for (int i = 0; i < 4; ++i)
    {
        if (sameShape)
        {
            oversamplers[(size_t) i]->reset();
        }
        else
        {
            oversamplers[(size_t) i] = makeOversampler (i);
            oversamplers[(size_t) i]->initProcessing ((size_t) largestBlock);
        }
    }

    activeOversamplingIndex = PC::clampedChoice (rawParams.get (pOversampling), 3);
    activeOversampler = oversamplers[(size_t) activeOversamplingIndex].get();

    if (! sameShape)
    {
        tpOversampler = makeOversampler (3);
        tpOversampler->initProcessing ((size_t) largestBlock);
    }
    tpOversampler->reset();
    tpOversamplerLatency = roundedLatency (tpOversampler.get());

    truePeakStage.prepare (fs, largestBlock);
    maxBlock = largestBlock;

    truePeakMeter.prepare (fs, maxBlock);

    int largestOversamplerLatency = 0;
    for (auto& os : oversamplers)
        largestOversamplerLatency = std::max (largestOversamplerLatency, roundedLatency (os.get()));
    const int longestLookahead = std::max (1, juce::roundToInt (10.0 * fs / 1000.0));
    ringLength = tpOversamplerLatency + largestBlock + longestLookahead + largestOversamplerLatency + kStageDelay;

    lookaheadSamples = lookaheadLength (PC::clampedChoice (rawParams.get (pLookahead), 4), fs);
    gainComputer.prepare (fs, longestLookahead, lookaheadSamples);

    postTrimLength = ringLength + 32;

    for (size_t i = 0; i < oversamplers.size(); ++i)
        deltaReferences[i] = designDeltaReference (velmora::dsp::fractionalLatency (oversamplers[i]->getLatencyInSamples()));

    sizeRing (deltaHistory, largestBlock + 63, 0.0f);
    sizeRing (lookaheadRing, ringLength, 0.0f);
    sizeRing (gainRing, ringLength, 1.0f);
    sizeRing (rawRing, ringLength, 0.0f);
    sizeRing (postTrimRing, postTrimLength, 0.0f);
    sizeRing (wetRing, ringLength, 0.0f);
    sizeRing (tpOffDelay, ringLength, 0.0f);
    tpOffDelayWrite = 0;
    sizeRing (shadowBuffer, largestBlock, 0.0f);
    for (auto* v : { &glideCeilings, &heldCeilings, &analysisThresholds, &outputThresholds })
        v->assign ((size_t) largestBlock, 1.0f);

    flushProcessingState();

    setLatencySamples (computeLatencySamples());

    const auto steps = [this] (double seconds) { return (int) std::floor (seconds * fs); };
    inputGainSmoother.reset (steps (0.01));
    inputGainSmoother.setCurrentAndTargetValue (PC::levelToGain (rawParams.get (pInputGain)));
    ceilingSmoother.reset (steps (0.01));
    ceilingSmoother.setCurrentAndTargetValue (PC::levelToGain (rawParams.get (pCeiling)));
    prevMsMode = PC::isOn (rawParams.get (pMsMode));
    msModeKnown = false;
    msFadeOutCount = msSilenceCount = msFadeInCount = 0;
    msLastGain = msFadeFromGain = 1.0f;
    gainMatchSmoother.reset (steps (0.03));
    gainMatchSmoother.setCurrentAndTargetValue (1.0f);
    mixSmoother.reset (steps (0.01));
    mixSmoother.setCurrentAndTargetValue (rawParams.get (pCharacterMix) / 100.0f);

    prepareMeterTimings();

    loudnessTracker.prepare (fs);

    rawWritePos = postTrimWritePos = wetWritePos = 0;
    characterStateL.reset();
    characterStateR.reset();
    updateCharacterCoefficients();

    resetPublishedMeters();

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

    gainComputer.flush();
    characterStateL.reset();
    characterStateR.reset();

    for (auto* s : { &mixSmoother, &inputGainSmoother, &ceilingSmoother, &gainMatchSmoother })
        s->setCurrentAndTargetValue (s->getTargetValue());

    holdDuckThroughFlush();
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

    // Step 0: a meter reset the editor asked for; an empty block leaves it pending.
    if (n >= 1)
        handleMeterResetRequest();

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
    const bool oversamplingFlushed = prepareOversampling (ctx);
    const bool lookaheadFlushed = prepareLookahead (ctx);

    // Step 4: changes of discrete settings.
    const bool msSwitchBlock = handleSettingChanges (ctx);

    // Step 5: input stage.
    runInputStage (buffer, ctx);

    // Steps 6 and 7: the lookahead gain computer and its gains.
    runGainComputer (buffer, ctx);
    applyLimiterGains (buffer, ctx);

    // Step 8: oversampled character stage.
    runCharacterStage (buffer, ctx);

    // Step 9: wet ring.
    writeWetRing (buffer, ctx);

    // Steps 10 and 11: Gain Match target, Delta signal.
    // An empty block measures nothing: it must not reset the Gain Match glide.
    if (ctx.bypassMode == 2 && ctx.numSamples > 0)
        updateGainMatchTarget (ctx);
    if (ctx.bypassMode == 3)
        renderDeltaSignal (buffer, ctx);

    // Step 12: final true-peak stage.
    runFinalStage (buffer, ctx);

    // Step 13: monitoring stages.
    applyGainMatchGain (buffer, ctx);
    applyBypassCrossfade (buffer, ctx);
    applyMono (buffer);
    applyMidSideSwitch (buffer, msSwitchBlock, oversamplingFlushed || lookaheadFlushed);
    applyDuckGain (buffer);

    // Step 14: meters.
    updateMeters (buffer, ctx);
    updateFinalTruePeak (buffer, n);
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

bool NewProjectAudioProcessor::prepareOversampling (const BlockContext& ctx)
{
    if (ctx.oversamplingIndex == activeOversamplingIndex)
        return false;

    activeOversamplingIndex = ctx.oversamplingIndex;
    activeOversampler = oversamplers[(size_t) activeOversamplingIndex].get();
    flushProcessingState();
    updateCharacterCoefficients();
    setLatencySamples (computeLatencySamples());
    return true;
}

bool NewProjectAudioProcessor::prepareLookahead (const BlockContext& ctx)
{
    const int la = lookaheadLength (ctx.lookaheadIndex, fs);
    if (la == lookaheadSamples)
        return false;

    lookaheadSamples = la;
    gainComputer.setLookahead (la);
    flushProcessingState();
    setLatencySamples (computeLatencySamples());
    return true;
}

bool NewProjectAudioProcessor::handleSettingChanges (const BlockContext& ctx) noexcept
{
    if (ctx.character != prevCharacter)
    {
        characterStateL.reset();
        characterStateR.reset();
    }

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

    if (ctx.detection != prevDetection)
        gainComputer.detectionChanged (prevDetection, ctx.detection, lookaheadRings(), ringWritePos, lookaheadSamples);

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

velmora::dsp::LookaheadRings NewProjectAudioProcessor::lookaheadRings() noexcept
{
    return { lookaheadRing.getWritePointer (0), lookaheadRing.getWritePointer (1),
             gainRing.getWritePointer (0), gainRing.getWritePointer (1), ringLength };
}

void NewProjectAudioProcessor::runGainComputer (juce::AudioBuffer<float>& buffer, BlockContext& ctx) noexcept
{
    const int n = ctx.numSamples;
    const float target = ceilingSmoother.getTargetValue();
    const bool falling = target < ceilingSmoother.getCurrentValue();
    float* glide = glideCeilings.data();
    for (int i = 0; i < n; ++i)
        glide[i] = ceilingSmoother.getNextValue();

    const velmora::dsp::GainComputerSettings settings { ctx.ceilingLin, ctx.msMode, ctx.attackMs, ctx.releaseMs,
                                                        ctx.autoRelease, ctx.stereoLink, ctx.detection };
    ctx.ceilingLin = gainComputer.computeGains (buffer.getReadPointer (0), buffer.getReadPointer (1), n, settings,
                                                lookaheadRings(), ringWritePos, lookaheadSamples,
                                                [glide, i = 0]() mutable { return glide[i++]; });
    if (n > 0)
        currentReleaseMs.store (gainComputer.getCurrentReleaseMs());

    // The final stage reads each sample only a few dozen samples before it plays
    // it, too late to glide down with the limiter: it would trail a falling ceiling
    // by what the glide falls in that time. While the glide falls, the stage holds
    // the glide's target from the first sample of the block; otherwise it follows
    // the glide's own values, which never run ahead of the ceiling at the output.
    float* held = heldCeilings.data();
    if (falling)
        std::fill (held, held + n, target);
    else
        std::copy (glide, glide + n, held);
}

void NewProjectAudioProcessor::applyLimiterGains (juce::AudioBuffer<float>& buffer, BlockContext& ctx) noexcept
{
    ctx.minGainDb = gainComputer.applyGains (buffer.getWritePointer (0), buffer.getWritePointer (1), ctx.numSamples,
                                             ctx.ceilingLin, ctx.msMode, lookaheadRings(), ringWritePos,
                                             lookaheadSamples);
}

void NewProjectAudioProcessor::updateCharacterCoefficients() noexcept
{
    characterCoefficients = velmora::dsp::makeCharacterCoefficients (fs, activeOversamplingIndex);
}

void NewProjectAudioProcessor::runCharacterStage (juce::AudioBuffer<float>& buffer, const BlockContext& ctx) noexcept
{
    const int n = ctx.numSamples;
    if (n <= 0 || activeOversampler == nullptr)
        return;

    const float c = ctx.ceilingLin;
    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), 2, (size_t) n);
    auto up = activeOversampler->processSamplesUp (block);

    // The glide advances by the block's length; its last value serves the whole block.
    float mix = mixSmoother.getCurrentValue();
    for (int i = 0; i < n; ++i)
        mix = mixSmoother.getNextValue();

    velmora::dsp::processCharacter (up.getChannelPointer (0), up.getChannelPointer (1), (int) up.getNumSamples(), c,
                                    ctx.character, mix, characterCoefficients, characterStateL, characterStateR);

    activeOversampler->processSamplesDown (block);
    velmora::dsp::clampBlockToCeiling (buffer.getWritePointer (0), n, c);
    velmora::dsp::clampBlockToCeiling (buffer.getWritePointer (1), n, c);
}

void NewProjectAudioProcessor::updateGainMatchTarget (const BlockContext& ctx) noexcept
{
    const auto target = velmora::dsp::gainMatchTarget (ctx.inputRms, ctx.outputRms);
    if (target.immediate)
        gainMatchSmoother.setCurrentAndTargetValue (target.gain);
    else
        velmora::setTargetIfChanged (gainMatchSmoother, target.gain);
}

void NewProjectAudioProcessor::renderDeltaSignal (juce::AudioBuffer<float>& buffer, const BlockContext& ctx) noexcept
{
    const int n = ctx.numSamples;
    const int dryDelay = computeLatencySamples();
    const int wetDelay = tpOversamplerLatency + kStageDelay;
    const auto& ref = deltaReferences[(size_t) activeOversamplingIndex];
    for (int ch = 0; ch < 2; ++ch)
        velmora::dsp::renderDelta (ref, { postTrimRing.getReadPointer (ch), postTrimLength, postTrimWritePos }, dryDelay,
                                   { wetRing.getReadPointer (ch), ringLength, wetWritePos }, wetDelay,
                                   deltaHistory.getWritePointer (ch), buffer.getWritePointer (ch), n);
}

void NewProjectAudioProcessor::runFinalStage (juce::AudioBuffer<float>& buffer, const BlockContext& ctx) noexcept
{
    if (tpOversampler == nullptr || maxBlock <= 0)
        return;

    const TruePeakLookahead::RoutingBuffers buffers {
        buffer.getWritePointer (0), buffer.getWritePointer (1),
        wetRing.getReadPointer (0), wetRing.getReadPointer (1), wetWritePos,
        tpOffDelay.getWritePointer (0), tpOffDelay.getWritePointer (1), ringLength,
        shadowBuffer.getWritePointer (0), shadowBuffer.getWritePointer (1),
        analysisThresholds.data(), outputThresholds.data(), maxBlock
    };

    // The 8x round trip band-limits the signal the stage measures.
    const auto upAndDown = [this] (float* l, float* r, int n)
    {
        float* channels[] { l, r };
        juce::dsp::AudioBlock<float> chunk (channels, 2, (size_t) n);
        tpOversampler->processSamplesUp (chunk);
        tpOversampler->processSamplesDown (chunk);
    };

    TruePeakLookahead::processFinalStage (truePeakStage, buffers, tpOffDelayWrite, ctx.numSamples, ctx.bypassMode,
                                          ctx.truePeak, { glideCeilings.data(), heldCeilings.data() },
                                          tpOversamplerLatency, upAndDown);
}

void NewProjectAudioProcessor::applyGainMatchGain (juce::AudioBuffer<float>& buffer, const BlockContext& ctx) noexcept
{
    if (ctx.bypassMode == 1 || ctx.bypassMode == 3)
    {
        gainMatchSmoother.setCurrentAndTargetValue (1.0f);
        return;
    }

    if (ctx.bypassMode != 2)
    {
        // Off (or an unknown mode): glide back to unity, then stop applying a gain.
        if (! gainMatchSmoother.isSmoothing() && gainMatchSmoother.getCurrentValue() == 1.0f)
            return;
        velmora::setTargetIfChanged (gainMatchSmoother, 1.0f);
    }

    auto* l = buffer.getWritePointer (0);
    auto* r = buffer.getWritePointer (1);
    for (int i = 0; i < ctx.numSamples; ++i)
    {
        const float g = gainMatchSmoother.getNextValue();
        l[i] *= g;
        r[i] *= g;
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

void NewProjectAudioProcessor::applyMidSideSwitch (juce::AudioBuffer<float>& buffer, bool switchBlock,
                                                   bool flushBlock) noexcept
{
    const int n = buffer.getNumSamples();
    auto* l = buffer.getWritePointer (0);
    auto* r = buffer.getWritePointer (1);

    // A switch flushed the delay lines, so the chain plays what was left in the
    // final stage and then silence until the new signal has come through. The
    // output fades from the gain it was played at to 0 over 64 samples, stays
    // silent until the new signal arrives (the reported latency after the switch),
    // and fades back in over 64 samples, whatever the block size. The fades scale
    // the signal itself: the final stage holds it under the ceiling between its
    // samples, and a gain that only falls keeps it there, where holding the last
    // sample and ramping it down would put a corner into the waveform whose
    // reconstruction can overshoot the ceiling.
    //
    // These gains act after the final stage, on signal a flush cannot reach, so a
    // flush never cuts them short: a fade-in ended at once would step the gain up
    // on signal the stage has already let through. A flush of oversampling or
    // lookahead while the fades run clears the signal they were waiting for; they
    // start again from the gain in force, as a switch does, and fade in when the
    // signal after the flush arrives (the latency is this block's last).
    const bool fading = msFadeOutCount > 0 || msSilenceCount > 0 || msFadeInCount > 0;
    if (switchBlock || (flushBlock && fading))
    {
        msFadeFromGain = msLastGain;
        msFadeOutCount = kMsFadeLength;
        msSilenceCount = std::max (0, computeLatencySamples() - kMsFadeLength);
        msFadeInCount = 0;
    }

    if (msFadeOutCount > 0 || msSilenceCount > 0 || msFadeInCount > 0)
    {
        float gain = msLastGain;
        for (int i = 0; i < n; ++i)
        {
            if (msFadeOutCount > 0)
            {
                gain = msFadeFromGain * ((float) (kMsFadeLength - msFadeOutCount) * -0.015625f + 1.0f);
                if (--msFadeOutCount == 0 && msSilenceCount == 0)
                    msFadeInCount = kMsFadeLength;
            }
            else if (msSilenceCount > 0)
            {
                gain = 0.0f;
                if (--msSilenceCount == 0)
                    msFadeInCount = kMsFadeLength;
            }
            else if (msFadeInCount > 0)
            {
                gain = (float) (kMsFadeLength - msFadeInCount) * 0.015625f;
                --msFadeInCount;
            }
            else
            {
                gain = 1.0f;
            }
            l[i] *= gain;
            r[i] *= gain;
        }
        // The gain the last sample was played at, so that a switch during a fade
        // starts its fall from where the output is.
        if (n >= 1)
            msLastGain = gain;
    }
    else if (n >= 1)
    {
        msLastGain = 1.0f;
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new NewProjectAudioProcessor();
    velmora::host::processorCreatedOnThisThread = processor;
    return processor;
}
