#pragma once
// The product's true-peak meters, fed by the asynchronous analyser: ballistic
// true peak per channel, the largest true peak of both channels over the last
// 3 seconds, and a clip flag per channel. The audio thread pushes each finished
// block and collects the results delivered since the last one; when the analysis
// falls behind it starts a new generation instead of waiting.
#include "metering/AsyncAnalysisRunner.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora
{
class CanonicalTruePeakMeter
{
public:
    struct Result
    {
        double value = 0.0;
        std::int64_t sampleIndex = 0;
        std::uint32_t generation = 0;   // low 32 bits of the analyser's generation
        bool historyFull = false;
    };

    /** Single-producer (the channel's worker) single-consumer (audio thread) ring. */
    class ResultRing
    {
    public:
        void build (std::size_t size);
        std::size_t size() const noexcept { return entries.size(); }

        /** Producer: false, with nothing stored, when the ring is full or unbuilt. */
        bool push (const Result& result) noexcept;

        // Consumer.
        std::size_t available() const noexcept;
        const Result& peek (std::size_t offset) const noexcept;
        void advance (std::size_t count) noexcept;
        void discardAll() noexcept;

    private:
        std::vector<Result> entries;
        alignas (64) std::atomic<std::uint64_t> write { 0 };
        alignas (64) std::atomic<std::uint64_t> read { 0 };
    };

    /** Receives the analyser's results on the worker threads; each channel writes
        only its own ring. */
    class Sink final : public quillmar::dsp::ResultSink
    {
    public:
        void connect (ResultRing* left, ResultRing* right, const quillmar::dsp::AsyncAnalysisRunner* runner) noexcept;
        void onResult (const quillmar::dsp::TruePeakSnapshot& snapshot) override;

        std::atomic<bool> overflow { false };

    private:
        ResultRing* rings[2] {};
        const quillmar::dsp::AsyncAnalysisRunner* analyser = nullptr;
    };

    static constexpr float noValueDb = -144.0f;
    static constexpr int windowsIn3s = 30;

    CanonicalTruePeakMeter() = default;
    ~CanonicalTruePeakMeter();

    CanonicalTruePeakMeter (const CanonicalTruePeakMeter&) = delete;
    CanonicalTruePeakMeter& operator= (const CanonicalTruePeakMeter&) = delete;

    /** Message thread, processing stopped: quiesces the workers, rebuilds the result
        rings for blocks of up to maxBlock samples, clears the 3-second window and
        restarts the workers. The ballistic states become 0; the published bars and
        clip flags are left to clearPublishedValues(). When the rings would keep
        their sizes, the rings and the running workers are kept and a new analysis
        generation starts instead, without allocating. */
    void prepare (double sampleRate, int maxBlock);

    /** Audio thread, last step of every block: pushes the block (right may be null
        for a one-channel buffer; the left channel then feeds both analysers),
        restarts the analysis after an overflow or drains the results, and updates
        the window, the ballistics, the clip flags and the published values.
        Never allocates, locks or waits. */
    void process (const float* left, const float* right, int numSamples) noexcept;

    /** Audio thread (meter reset) or preparation: clears the 3-second window and
        max3sDb and ignores the results of samples pushed so far. The generation is
        not changed and nothing in flight is discarded. */
    void restartMeasurement() noexcept;

    /** The two ballistic states = 0. */
    void resetBallistics() noexcept;

    /** Everything the meter reset does to this meter: ballistics, then the measurement. */
    void reset() noexcept
    {
        resetBallistics();
        restartMeasurement();
    }

    /** Any thread: bars to -144 and clip flags off (RESET button, preparation). */
    void clearPublishedValues() noexcept;

    //==============================================================================
    // Published values: written on the audio thread, read by the editor without
    // locks. The editor's clip lamps read a flag and store false when it was set.
    std::atomic<float> truePeakLDb { noValueDb };   // ballistic true peak, dBTP
    std::atomic<float> truePeakRDb { noValueDb };
    std::atomic<float> max3sDb { noValueDb };        // largest true peak of both channels over 3 s
    std::atomic<bool> truePeakClipL { false };       // a true peak of 0 dBTP or more was seen
    std::atomic<bool> truePeakClipR { false };

    //==============================================================================
    quillmar::dsp::AsyncAnalysisRunner& getAnalyser() noexcept { return analyser; }
    const quillmar::dsp::AsyncAnalysisRunner& getAnalyser() const noexcept { return analyser; }

    /** Results delivered but not yet collected (audio thread, or a test while idle). */
    std::size_t getPendingResults (int channel) const noexcept { return (channel == 0 ? leftResults : rightResults).available(); }

    /** Restarts of the analysis since construction (overflows). */
    std::uint64_t getRestartCount() const noexcept { return restarts.load (std::memory_order_relaxed); }
    std::int64_t getSamplesPushed() const noexcept { return samplesPushed; }
    std::int64_t getMeasureFrom() const noexcept { return measureFrom; }
    int getWindowLength() const noexcept { return windowLength; }

private:
    void restartAnalysis() noexcept;
    void clearWindow() noexcept;

    ResultRing leftResults, rightResults;
    Sink sink;

    double sampleRate = 0.0;
    int maxDrain = 0;
    int windowLength = 1;
    float history[windowsIn3s] {};
    int historyIndex = 0, historyFill = 0;
    std::int64_t windowCount = 0;
    float windowMax = noValueDb;
    std::int64_t samplesPushed = 0;
    std::int64_t measureFrom = 0;
    float ballisticL = 0.0f, ballisticR = 0.0f;
    bool prepared = false;
    std::atomic<std::uint64_t> restarts { 0 };

    // Declared last so that it is destroyed first: its workers write into the
    // result rings through the sink until they are joined.
    quillmar::dsp::AsyncAnalysisRunner analyser;
};
} // namespace velmora
