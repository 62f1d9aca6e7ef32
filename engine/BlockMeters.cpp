// The meters of the finished block: sample peaks and their ballistics, 2 s
// holds, the peak history, gain-reduction minima and the loudness feed, plus the
// meter reset the editor requests and the meters' preparation.
#include "engine/PluginProcessor.h"

namespace
{
/** Lowers an atomic to `value` unless another writer already holds a lower one. */
void atomicMinimum (std::atomic<float>& target, float value) noexcept
{
    float current = target.load();
    while (current > value && ! target.compare_exchange_weak (current, value))
    {
    }
}
} // namespace

void NewProjectAudioProcessor::prepareMeterTimings() noexcept
{
    holdSamples = juce::roundToInt (2.0 * fs);
    peakHoldL = peakHoldR = 0.0f;
    holdCounterL = holdCounterR = 0;
    historyPeriod = std::max (1, juce::roundToInt (fs / 100.0));
    historyAccum = 0.0f;
    historyCount = 0;
}

void NewProjectAudioProcessor::resetPublishedMeters() noexcept
{
    grMaxSinceResetDb.store (0.0f);
    outputPeakL.store (0.0f);
    outputPeakR.store (0.0f);
    outputHoldL.store (0.0f);
    outputHoldR.store (0.0f);
    truePeakMeter.clearPublishedValues();
    loudnessTracker.reset();
    peakBallisticL = peakBallisticR = 0.0f;
    resetTruePeakMeasurement();
}

void NewProjectAudioProcessor::handleMeterResetRequest() noexcept
{
    if (! meterResetRequest.exchange (false))
        return;

    loudnessTracker.reset();
    peakBallisticL = peakBallisticR = 0.0f;
    holdCounterL = holdCounterR = 0;
    peakHoldL = peakHoldR = 0.0f;
    resetTruePeakMeasurement();
}

void NewProjectAudioProcessor::updateMeters (const juce::AudioBuffer<float>& buffer, BlockContext& ctx) noexcept
{
    const int n = ctx.numSamples;
    const auto* l = buffer.getReadPointer (0);
    const auto* r = buffer.getReadPointer (1);

    // Block peaks, of Mid and Side while the limiter works in Mid/Side.
    float pl = 0.0f, pr = 0.0f;
    if (ctx.msMode)
    {
        for (int i = 0; i < n; ++i)
        {
            pl = std::max (pl, std::abs (0.5f * (l[i] + r[i])));
            pr = std::max (pr, std::abs (0.5f * (l[i] - r[i])));
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            pl = std::max (pl, std::abs (l[i]));
            pr = std::max (pr, std::abs (r[i]));
        }
    }
    ctx.peakL = pl;
    ctx.peakR = pr;

    if (n >= 1)
        loudnessTracker.addBlock (l, r, 2, n);

    const auto updateHold = [this, n] (float p, float& hold, int& counter)
    {
        if (p >= hold)
        {
            hold = p;
            counter = holdSamples;
        }
        else if (counter > 0)
        {
            counter -= n;
        }
        else
        {
            hold = 0.0f;
        }
    };
    updateHold (pl, peakHoldL, holdCounterL);
    updateHold (pr, peakHoldR, holdCounterR);

    if (ctx.bypassMode != 1)
    {
        historyAccum = std::max ({ historyAccum, pl, pr });
        historyCount += n;
        if (historyCount >= historyPeriod)
        {
            peakHistory[(size_t) peakHistoryIndex].store (historyAccum, std::memory_order_relaxed);
            peakHistoryIndex.store ((peakHistoryIndex.load (std::memory_order_relaxed) + 1) % kPeakHistorySize);
            historyAccum = 0.0f;
            historyCount = 0;
        }
    }

    // Instant-ish rise, 50 ms fall; the meter never falls below the block's own
    // peak, so a steady tone reads steady whatever the block size.
    const float dt = (float) n / (float) fs;
    const float attack = std::exp (-dt / 0.001f);
    const float release = std::exp (-dt / 0.05f);
    const auto ballistic = [attack, release] (float& b, float p)
    {
        if (b > p)
            b = std::max (p, b * release);
        else
            b = p + (b - p) * attack;
    };
    ballistic (peakBallisticL, pl);
    ballistic (peakBallisticR, pr);

    atomicMinimum (grSinceLastReadDb, ctx.minGainDb);
    atomicMinimum (grMaxSinceResetDb, ctx.minGainDb);

    outputPeakL.exchange (peakBallisticL);
    outputPeakR.exchange (peakBallisticR);
    outputHoldL.exchange (peakHoldL);
    outputHoldR.exchange (peakHoldR);
}

void NewProjectAudioProcessor::resetTruePeakMeasurement() noexcept
{
    // Ballistics to 0, the 3 s window cleared, results of earlier samples ignored.
    truePeakMeter.reset();
}

void NewProjectAudioProcessor::updateFinalTruePeak (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    truePeakMeter.process (buffer.getReadPointer (0), buffer.getReadPointer (1), numSamples);
}
