#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "engine/Parameters.h"
#include "engine/UndoCoalescer.h"
#include "engine/dsp/CharacterCurves.h"
#include "engine/dsp/DeltaReference.h"
#include "engine/dsp/GainComputer.h"
#include "engine/dsp/TruePeakLookahead.h"
#include "metering/CanonicalTruePeakMeter.h"
#include "metering/LoudnessTracker.h"

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class NewProjectAudioProcessor : public juce::AudioProcessor,
                                 public juce::VST3ClientExtensions,
                                 private juce::Timer
{
public:
    //==============================================================================
    /** One A/B comparison slot: a full parameter state and the identity of the
        preset it came from. */
    struct ABSlot
    {
        juce::ValueTree parameterState;
        bool hasIdentity = false;
        juce::String displayName;
        int presetKindIndex = 0;
        std::map<juce::String, float> referenceSnapshot;
    };

    /** Per-block snapshot of the converted parameters plus what the chain
        measured, handed from the engine to the meters. */
    struct BlockContext
    {
        float inputGainLin = 1.0f;
        float ceilingLin = 1.0f;
        bool msMode = false;
        float attackMs = 1.0f;
        float releaseMs = 120.0f;
        bool autoRelease = true;
        float stereoLink = 0.75f;
        int detection = 0;
        int character = 1;
        float characterMix = 1.0f;
        int bypassMode = 0;
        int oversamplingIndex = 2;
        int lookaheadIndex = 2;
        bool truePeak = true;
        int numSamples = 0;
        float minGainDb = 0.0f;
        float peakL = 0.0f;
        float peakR = 0.0f;
        float inputRms = 0.0f;
        float outputRms = 0.0f;
    };

    using CharacterState = velmora::dsp::CharacterState;
    using DeltaReference = velmora::dsp::DeltaReference;

    NewProjectAudioProcessor();
    ~NewProjectAudioProcessor() override;

    /** The fractional-delay filter that lines the dry signal up with an
        oversampler whose latency leaves the fraction `frac`. */
    static DeltaReference designDeltaReference (double frac) noexcept { return velmora::dsp::designDeltaReference (frac); }

    /** One sample through the active character curve at the present rate. */
    float applyCharacter (float x, float c, int character, CharacterState& state) const noexcept
    {
        return velmora::dsp::applyCharacter (x, c, character, state, characterCoefficients);
    }

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    /** Lets the VST3 entry point find this processor behind its component. */
    int32_t queryIAudioProcessor (const Steinberg::TUID iid, void** obj) override;

    //==============================================================================
    /** Fades the output out, runs the change on the message thread while the
        output is silent, and fades back in. Returns false when refused. */
    bool requestDuckedStateChange (std::function<void()> change);

    /** Both slots take a deep copy of the live parameters and lose their identity. */
    void resetABSlotsFromLiveState();

    /** True from the acceptance of a ducked change until its fade-in starts:
        a request now would be refused, and the live values may be about to
        be replaced. Message thread. */
    bool isStateChangePending() const noexcept { return changePending || ducking.load(); }

    /** Advanced by every setStateInformation that replaced the state, so that
        an open editor can follow a restore and work queued before it can tell
        that it is stale. Message thread. */
    juce::uint32 getStateGeneration() const noexcept { return stateGeneration; }

    /** The tree to hand to apvts.replaceState whenever a whole parameter
        document replaces the live one (a preset load, Init, the A/B switch):
        a detached copy of type exactly "PARAMETERS", non-finite values as the
        parameter's default, every parameter the document does not mention at
        its current value, and the current bypass mode, which is a monitoring
        choice rather than part of a preset or slot. The framework's
        replaceState would otherwise reset unmentioned parameters to their
        defaults. Message thread; reads the live values, so call it at the
        moment of replacing. */
    juce::ValueTree prepareParameterReplacement (const juce::ValueTree& document);

    //==============================================================================
private:
    // Held from the start of the destructor until every member has gone. The
    // LV2 and VST3 wrappers on Linux run JUCE's timers on a thread of their
    // own while a host may destroy the plug-in on another; a timer callback
    // (the parameter tree's or ours) must not run on a half-destroyed object.
    std::optional<juce::MessageManagerLock> teardownLock;

public:
    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState apvts;
    // Keeps each transaction to one record per property, so that automation
    // joining a transaction cannot grow it without end.
    velmora::UndoCoalescer undoCoalescer { apvts.state, undoManager };

    std::atomic<bool> monoMonitor { false };
    std::atomic<float> currentReleaseMs { 120.0f };

    // Published meter values: written on the audio thread, read by the editor.
    std::atomic<float> outputPeakL { 0.0f }, outputPeakR { 0.0f };
    std::atomic<float> outputHoldL { 0.0f }, outputHoldR { 0.0f };
    std::atomic<float> grSinceLastReadDb { 0.0f }, grMaxSinceResetDb { 0.0f };

    quillmar::dsp::LoudnessTracker loudnessTracker;

    std::atomic<bool> msModeActive { false };

    static constexpr int kPeakHistorySize = 1024;
    std::array<std::atomic<float>, kPeakHistorySize> peakHistory {};
    std::atomic<int> peakHistoryIndex { 0 };
    int historyPeriod = 441;
    float historyAccum = 0.0f;
    int historyCount = 0;

    std::atomic<bool> meterResetRequest { false };

    ABSlot slotA, slotB;
    bool abActiveIsB = false;

    //==============================================================================
    // Read-only views for tests and the editor.
    double getSampleRateForChain() const noexcept { return fs; }
    int getLookaheadSamples() const noexcept { return lookaheadSamples; }
    int getRingLength() const noexcept { return ringLength; }
    int getMaxBlock() const noexcept { return maxBlock; }
    int getActiveOversamplingIndex() const noexcept { return activeOversamplingIndex; }
    float getGainMatchGain() const noexcept { return gainMatchSmoother.getCurrentValue(); }
    /** The latency formula for the present choices. */
    int computeLatencySamples() const noexcept;

private:
    //==============================================================================
    // Block meters (BlockMeters.cpp).
    void prepareMeterTimings() noexcept;
    void resetPublishedMeters() noexcept;
    void handleMeterResetRequest() noexcept;
    void resetTruePeakMeasurement() noexcept;
    void updateMeters (const juce::AudioBuffer<float>& buffer, BlockContext& ctx) noexcept;
    void updateFinalTruePeak (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    //==============================================================================
    // Saved state and A/B slots (ProcessorState.cpp).
    /** The "VelmoraPrivateState" tree: both slots (the active one carrying the
        live parameters) and the active-slot flag. */
    juce::ValueTree buildPrivateStateTree (const juce::ValueTree& liveParameters) const;
    /** Takes both slots and the flag from a private tree when both slots are
        complete; otherwise (or for an invalid tree) rebuilds them from the live state. */
    void applyPrivateStateTree (const juce::ValueTree& privateTree);
    juce::uint32 stateGeneration = 0;

    //==============================================================================
    // Ducked state change (DuckedStateChange.cpp).
    friend struct DuckedStateChangeTestAccess;
    void timerCallback() override;
    /** Runs the accepted change and returns to idle; `fadeBackIn` asks the
        next block for the fade-in. Message thread. */
    void runPendingChange (bool fadeBackIn);
    void prepareDuckGain (int rampSteps);
    void consumeDuckRequests() noexcept;
    void applyDuckGain (juce::AudioBuffer<float>& buffer) noexcept;
    void holdDuckThroughFlush() noexcept;

    //==============================================================================

    void processBlockInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool hostBypassed);
    void processChunk (juce::AudioBuffer<float>& buffer, bool hostBypassed);
    void flushProcessingState();

    void readParameters (BlockContext& ctx, int numSamples, bool hostBypassed) noexcept;
    /** Each returns true when it flushed. */
    bool prepareOversampling (const BlockContext& ctx);
    bool prepareLookahead (const BlockContext& ctx);
    bool handleSettingChanges (const BlockContext& ctx) noexcept;
    void runInputStage (juce::AudioBuffer<float>& buffer, BlockContext& ctx) noexcept;
    void runGainComputer (juce::AudioBuffer<float>& buffer, BlockContext& ctx) noexcept;
    void applyLimiterGains (juce::AudioBuffer<float>& buffer, BlockContext& ctx) noexcept;
    void runCharacterStage (juce::AudioBuffer<float>& buffer, const BlockContext& ctx) noexcept;
    void writeWetRing (juce::AudioBuffer<float>& buffer, BlockContext& ctx) noexcept;
    void updateGainMatchTarget (const BlockContext& ctx) noexcept;
    void renderDeltaSignal (juce::AudioBuffer<float>& buffer, const BlockContext& ctx) noexcept;
    void runFinalStage (juce::AudioBuffer<float>& buffer, const BlockContext& ctx) noexcept;
    void applyGainMatchGain (juce::AudioBuffer<float>& buffer, const BlockContext& ctx) noexcept;
    void updateCharacterCoefficients() noexcept;
    velmora::dsp::LookaheadRings lookaheadRings() noexcept;
    void applyBypassCrossfade (juce::AudioBuffer<float>& buffer, const BlockContext& ctx) noexcept;
    void applyMono (juce::AudioBuffer<float>& buffer) noexcept;
    void applyMidSideSwitch (juce::AudioBuffer<float>& buffer, bool switchBlock, bool flushBlock) noexcept;

    static int lookaheadLength (int index, double sampleRate) noexcept;
    static int roundedLatency (const juce::dsp::Oversampling<float>* os) noexcept;

    //==============================================================================
    velmora::RawParameters rawParams { apvts };

    // gain computer: envelopes, peak detectors, RMS states, auto release, M/S guard
    velmora::dsp::GainComputer gainComputer;

    // delay rings
    juce::AudioBuffer<float> lookaheadRing, gainRing;
    int ringWritePos = 0;
    int lookaheadSamples = 0;
    int ringLength = 1;
    juce::AudioBuffer<float> rawRing, postTrimRing;
    int postTrimLength = 1;
    int rawWritePos = 0, postTrimWritePos = 0;
    juce::AudioBuffer<float> wetRing;
    int wetWritePos = 0;
    juce::AudioBuffer<float> deltaHistory;

    // oversampling
    std::array<std::unique_ptr<juce::dsp::Oversampling<float>>, 4> oversamplers;
    juce::dsp::Oversampling<float>* activeOversampler = nullptr;
    int activeOversamplingIndex = 2;
    std::array<DeltaReference, 4> deltaReferences {};

    // final stage
    std::unique_ptr<juce::dsp::Oversampling<float>> tpOversampler;
    int tpOversamplerLatency = 0;
    int maxBlock = 0;
    juce::AudioBuffer<float> tpOffDelay;
    int tpOffDelayWrite = 0;
    juce::AudioBuffer<float> shadowBuffer;
    TruePeakLookahead::Stage truePeakStage;
    /** Per sample of the block: the ceiling glide's value, and the ceiling the
        final stage holds (the glide's target while it falls, else the glide). */
    std::vector<float> glideCeilings, heldCeilings;
    std::vector<float> analysisThresholds, outputThresholds;   // the final stage's scratch

    // character
    CharacterState characterStateL, characterStateR;
    velmora::dsp::CharacterCoefficients characterCoefficients;

    // smoothers
    juce::SmoothedValue<float> inputGainSmoother, ceilingSmoother, gainMatchSmoother, mixSmoother;

    // Mid/Side
    bool prevMsMode = false;
    int msFadeInCount = 0;
    bool msModeKnown = false;
    /** The Mid/Side switch's fall and silence, carried across blocks so that
        short blocks switch as smoothly as long ones. */
    int msFadeOutCount = 0, msSilenceCount = 0;
    /** The switch's gain on the last sample played (1 outside its fades), and the
        gain a running fall started from. */
    float msLastGain = 1.0f, msFadeFromGain = 1.0f;

    // bypass crossfade
    int bypassFadeCount = 0;
    bool bypassFadeToBypass = false;

    // holds and peak ballistics
    int holdSamples = 0, holdCounterL = 0, holdCounterR = 0;
    float peakHoldL = 0.0f, peakHoldR = 0.0f, peakBallisticL = 0.0f, peakBallisticR = 0.0f;

    // change tracking
    int prevCharacter = 1, prevBypassMode = 0, prevDetection = 0;

    double fs = 44100.0;
    bool prepared = false;

public:
    // The true-peak meter and the values it publishes (its analysis workers
    // stop and join when it is destroyed, before the rings they read from).
    velmora::CanonicalTruePeakMeter truePeakMeter;
    std::atomic<float>& truePeakLDb = truePeakMeter.truePeakLDb;
    std::atomic<float>& truePeakRDb = truePeakMeter.truePeakRDb;
    std::atomic<float>& max3sDb = truePeakMeter.max3sDb;
    std::atomic<bool>& truePeakClipL = truePeakMeter.truePeakClipL;
    std::atomic<bool>& truePeakClipR = truePeakMeter.truePeakClipR;

private:

    // ducked change
    std::atomic<bool> duckRequest { false }, fullyDucked { false }, unduckRequest { false }, ducking { false };
    bool changePending = false;
    std::function<void()> pendingChange;
    juce::SmoothedValue<float> duckGain;
    /** Samples the output stays silent, the fade-in waiting, after the chain
        was flushed under a duck (its delay lines play silence until then). */
    int duckHoldSamples = 0;
    bool duckHoldPending = false;
    /** Blocks with samples that went through the duck; written by the audio thread only. */
    std::atomic<juce::uint32> blocksProcessed { 0 };
    /** Time without a block after which a pending change is applied at once. */
    static constexpr int kMinIdleMs = 200;
    std::atomic<int> idleAfterMs { kMinIdleMs };
    // The timer's view of the blocks: the count it last saw, and when it changed.
    juce::uint32 blocksSeenByTimer = 0;
    double lastBlockSeenAtMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewProjectAudioProcessor)
};
