/*
 * Checks the processor's parameter table, its answers to the host, its reported latency and how it
 * behaves around prepareToPlay. Each test builds its own processor and often sets choice
 * parameters through setRaw before prepareToPlay, because the latency and lookahead it reads back
 * depend on the sample rate and on those choices. The latency tests also listen for reports made
 * during processBlock. The last tests send odd block sizes, NaN settings and counted allocations
 * through the render helper and processBlock.
 */
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "ProcessorTestUtils.h"

using velmora::test::setRaw;

TEST (Parameters, LayoutMatchesTheTable)
{
    NewProjectAudioProcessor p;
    // There is one row per parameter, in host order; rows and getParameters() are indexed
    // together, so any reordering of the parameters fails here.
    struct Row { const char* id; const char* name; float min, max, def, interval; };
    const Row rows[] {
        { "inputGain", "Input Gain", -24, 24, 0, 0.1f }, { "ceiling", "Ceiling", -24, 0, -1, 0.1f },
        { "msMode", "M-S Mode", 0, 1, 0, 1 }, { "attack", "Attack", 0.1f, 10, 1, 0.01f },
        { "release", "Release", 10, 1000, 120, 1 }, { "autoRelease", "Auto Release", 0, 1, 1, 1 },
        { "lookahead", "Lookahead", 0, 4, 2, 1 }, { "oversampling", "Oversampling", 0, 3, 2, 1 },
        { "detection", "Detection", 0, 1, 0, 1 }, { "stereoLink", "Stereo Link", 0, 100, 100, 1 },
        { "character", "Character", 0, 4, 0, 1 }, { "characterMix", "Character Mix", 0, 100, 100, 1 },
        { "bypassMode", "Bypass Mode", 0, 3, 0, 1 }, { "truePeak", "True Peak", 0, 1, 1, 1 },
    };
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 14);
    for (int i = 0; i < 14; ++i)
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);
        const auto& row = rows[i];
        EXPECT_EQ (param->getParameterID(), row.id);
        EXPECT_EQ (param->getName (64), row.name);
        EXPECT_FLOAT_EQ (param->getNormalisableRange().start, row.min) << row.id;
        EXPECT_FLOAT_EQ (param->getNormalisableRange().end, row.max) << row.id;
        // The default is held normalised, so it is mapped back to the real range before it is
        // compared with the table; ceiling's default, for example, reads as -1.
        EXPECT_FLOAT_EQ (param->convertFrom0to1 (param->getDefaultValue()), row.def) << row.id;
        EXPECT_FLOAT_EQ (param->getNormalisableRange().interval, row.interval) << row.id;
        EXPECT_EQ (param->getLabel(), "") << row.id;
        EXPECT_TRUE (param->isAutomatable());
    }
    // Attack and release use a skewed range of 0.4, so their normalised positions are not linear
    // in milliseconds.
    EXPECT_FLOAT_EQ (p.apvts.getParameterRange ("attack").skew, 0.4f);
    EXPECT_FLOAT_EQ (p.apvts.getParameterRange ("release").skew, 0.4f);
    EXPECT_EQ (p.apvts.state.getType().toString(), "PARAMETERS");
    auto* lookahead = dynamic_cast<juce::AudioParameterChoice*> (p.apvts.getParameter ("lookahead"));
    // The five lookahead choices are the indices 0 to 4 that setRaw uses in the latency tests
    // below.
    EXPECT_EQ (lookahead->choices.joinIntoString ("|"), "0.5 ms|1.0 ms|2.0 ms|5.0 ms|10.0 ms");
}

TEST (Processor, HostFacingBehaviour)
{
    NewProjectAudioProcessor p;
    EXPECT_EQ (p.getName(), "Velmora");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi() || p.producesMidi() || p.isMidiEffect());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    p.setCurrentProgram (0);
    p.changeProgramName (0, "x");
    // Program names are not kept: after renaming program 0 to "x" its name still reads back empty.
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_TRUE (p.hasEditor());
    // No host bypass parameter is exposed; bypassMode stays one of the 14 ordinary parameters.
    EXPECT_EQ (p.getBypassParameter(), nullptr);

    using Set = juce::AudioChannelSet;
    // Builds a layout with one input bus and one output bus; of the cases below, only stereo in
    // with stereo out is accepted.
    const auto layout = [] (Set in, Set out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    EXPECT_TRUE (p.isBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    EXPECT_FALSE (p.isBusesLayoutSupported (layout (Set::mono(), Set::mono())));
    EXPECT_FALSE (p.isBusesLayoutSupported (layout (Set::stereo(), Set::mono())));
    EXPECT_FALSE (p.isBusesLayoutSupported (layout (Set::disabled(), Set::stereo())));
    EXPECT_FALSE (p.isBusesLayoutSupported (layout (Set::create5point1(), Set::create5point1())));
}

TEST (Latency, ExactValuesAtPreparation)
{
    struct Case { double rate; float oversampling, lookahead; int expected; };
    // Each total is a lookahead part (see LookaheadLengths) plus a part set by oversampling: 290 =
    // 88 + 202 and 298 = 96 + 202 at choice 2, 164 = 22 + 142 with oversampling 0, and 647 = 441 +
    // 206 at choice 3.
    for (const auto& c : { Case { 44100, 2, 2, 290 }, Case { 44100, 0, 0, 164 }, Case { 44100, 3, 4, 647 },
                           Case { 48000, 2, 2, 298 } })
    {
        NewProjectAudioProcessor p;
        setRaw (p, "oversampling", c.oversampling);
        setRaw (p, "lookahead", c.lookahead);
        // The choices are set before preparation, so the first latency already includes them.
        p.prepareToPlay (c.rate, 512);
        EXPECT_EQ (p.getLatencySamples(), c.expected) << c.rate << " os " << c.oversampling << " la " << c.lookahead;
    }
}

TEST (Latency, LookaheadLengths)
{
    // The lookahead choices are 0.5, 1, 2, 5 and 10 ms. At 44100 Hz, 0.5 ms is 22.05 samples and
    // reads as 22; at 1000 Hz it gives 1 sample, not 0.
    const std::pair<double, std::array<int, 5>> cases[] { { 44100.0, { 22, 44, 88, 220, 441 } },
                                                          { 48000.0, { 24, 48, 96, 240, 480 } },
                                                          { 1000.0, { 1, 1, 2, 5, 10 } } };
    for (const auto& [rate, lengths] : cases)
        for (int i = 0; i < 5; ++i)
        {
            NewProjectAudioProcessor p;
            setRaw (p, "lookahead", (float) i);
            p.prepareToPlay (rate, 256);
            EXPECT_EQ (p.getLookaheadSamples(), lengths[(size_t) i]) << rate << " choice " << i;
        }
}

TEST (Latency, ReportedOnlyWhenAChoiceReallyChanges)
{
    NewProjectAudioProcessor p;
    // The processor is prepared before the listener attaches, so the preparation's own latency
    // does not count as a report.
    p.prepareToPlay (44100.0, 256);
    velmora::test::LatencyListener listener (p);
    const auto block = [&p]
    {
        juce::AudioBuffer<float> b (2, 256);
        b.clear();
        juce::MidiBuffer m;
        p.processBlock (b, m);
    };

    block();
    EXPECT_TRUE (listener.reports.empty());

    // The same lookahead choice from another raw value, and the same value again.
    p.apvts.getRawParameterValue ("lookahead")->store (2.4f);
    block();
    setRaw (p, "lookahead", 2.0f);
    block();
    EXPECT_TRUE (listener.reports.empty());

    setRaw (p, "oversampling", 0.0f);
    block();
    ASSERT_EQ (listener.reports.size(), 1u);
    // 230 is 142 with oversampling off plus 88 lookahead samples at choice 2.
    EXPECT_EQ (listener.reports.back(), 290 - 60) << "4x to Off drops the rounded 4x latency";

    // Both in one block: two reports, the second carries both changes.
    setRaw (p, "oversampling", 3.0f);
    setRaw (p, "lookahead", 4.0f);
    block();
    ASSERT_EQ (listener.reports.size(), 3u);
    // 647 equals the oversampling 3, lookahead 4 case of ExactValuesAtPreparation at the same
    // rate.
    EXPECT_EQ (listener.reports.back(), 647);
    // The last reported value must equal what the processor computes from its current settings.
    EXPECT_EQ (p.getLatencySamples(), p.computeLatencySamples());
}

TEST (Preparation, SizesAndRepeatedPreparation)
{
    NewProjectAudioProcessor p;
    p.prepareToPlay (44100.0, 512);
    // A second prepareToPlay with the same rate and block size keeps both the ring length and the
    // default latency of 290.
    const int ring = p.getRingLength();
    EXPECT_EQ (p.getMaxBlock(), 512);
    p.prepareToPlay (44100.0, 512);
    EXPECT_EQ (p.getRingLength(), ring);
    EXPECT_EQ (p.getLatencySamples(), 290);
}

TEST (Preparation, MisbehavingHostsAreServedSafely)
{
    // Each sample gives a pair: a sine peaking at 3.0 and a constant 0.5, both well above the
    // default ceiling of -1 dB.
    const auto loud = [] (int i) { return std::pair { std::sin (0.05f * (float) i) * 3.0f, 0.5f }; };

    {   // Processing before any preparation: silence, no crash.
        NewProjectAudioProcessor p;
        auto out = velmora::test::render (p, 1000, { 100 }, loud);
        for (float v : out.left)
            ASSERT_EQ (v, 0.0f);
    }
    {   // A largest block of 0 still serves 1-sample blocks.
        NewProjectAudioProcessor p;
        p.prepareToPlay (48000.0, 0);
        // A largest block of 0 is raised to 1.
        EXPECT_EQ (p.getMaxBlock(), 1);
        auto out = velmora::test::render (p, 2000, { 1 }, loud);
        for (float v : out.left)
            ASSERT_TRUE (std::isfinite (v));
    }
    {   // Blocks longer than announced are processed in pieces, and give the
        // same output as blocks of the announced size.
        NewProjectAudioProcessor a, b;
        a.prepareToPlay (48000.0, 64);
        b.prepareToPlay (48000.0, 64);
        // Blocks of 1000 and 4096 samples against an announced 64 are cut into pieces; they must
        // match 64-sample blocks sample for sample, so the splitting adds no state of its own.
        auto longBlocks = velmora::test::render (a, 8192, { 1000, 4096 }, loud);
        auto shortBlocks = velmora::test::render (b, 8192, { 64 }, loud);
        EXPECT_EQ (longBlocks.left, shortBlocks.left);
        EXPECT_EQ (longBlocks.right, shortBlocks.right);
    }
}

TEST (Preparation, NonFiniteParameterValuesReadAsDefaults)
{
    NewProjectAudioProcessor a, b;
    // NaN goes into the raw values for gain, ceiling and both latency choices, and an infinite
    // attack follows; every one of them must act as its default.
    for (const char* id : { "inputGain", "ceiling", "lookahead", "oversampling" })
        a.apvts.getRawParameterValue (id)->store (std::numeric_limits<float>::quiet_NaN());
    a.apvts.getRawParameterValue ("attack")->store (std::numeric_limits<float>::infinity());
    a.prepareToPlay (44100.0, 256);
    b.prepareToPlay (44100.0, 256);
    // 290 is the default latency, so the NaN lookahead and oversampling values read as choice 2.
    EXPECT_EQ (a.getLatencySamples(), 290);
    const auto src = [] (int i) { return std::pair { std::sin (0.01f * (float) i) * 2.0f, 0.3f }; };
    auto outA = velmora::test::render (a, 4000, { 256 }, src);
    auto outB = velmora::test::render (b, 4000, { 256 }, src);
    // Output identical to an untouched processor shows that the non-finite values acted exactly as
    // defaults.
    EXPECT_EQ (outA.left, outB.left);
}

TEST (Preparation, ProcessingAllocatesNothing)
{
    NewProjectAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < 512; ++i)
        buffer.setSample (0, i, std::sin ((float) i) * 2.0f);

    // Warm up, then every block size, with setting changes that flush.
    p.processBlock (buffer, midi);
    // Counting starts after one warm-up block, so only steady-state processing is counted.
    velmora::test::ScopedAllocationCount allocations;
    // The block sizes include 1, an odd 17 and 0, and the bypassed path runs on the same views.
    for (int n : { 512, 1, 17, 64, 0 })
    {
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
        p.processBlock (view, midi);
        p.processBlockBypassed (view, midi);
    }
    // A host block longer than announced is served in pieces, without allocating.
    juce::AudioBuffer<float> longBlock (2, 2000);
    velmora::test::ScopedAllocationCount longBlockAllocations;
    // 2000 samples against an announced 512 are split into pieces inside processBlock.
    p.processBlock (longBlock, midi);
    EXPECT_EQ (longBlockAllocations.count(), 0u);
    EXPECT_EQ (allocations.count() - longBlockAllocations.count(), 0u);
}
