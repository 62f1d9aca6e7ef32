#pragma once
// High-precision true-peak analysis of one channel: a degree-31 polynomial
// reconstruction of the interval between the history samples 47 and 48 behind
// the newest one, searched for its largest magnitude.
#include <cstdint>

namespace quillmar::dsp
{
/** One analysed sample, handed to a ResultSink by an analysis worker. */
struct TruePeakSnapshot
{
    double value = 0.0;              // linear true-peak magnitude of the sample's interval
    bool historyFull = false;        // the worker had seen at least 96 samples of this generation
    std::uint64_t generation = 0;    // the generation the worker believed current
    std::int32_t channel = 0;
    std::int64_t sampleIndex = 0;    // counted from the first sample pushed in the generation
};

/** Receives analysis results on the worker threads (both channels concurrently). */
class ResultSink
{
public:
    virtual ~ResultSink() = default;
    virtual void onResult (const TruePeakSnapshot& snapshot) = 0;
};

namespace detail
{
/** The 32 x 96 matrix (row-major) that maps the history (history[0] newest) to the
    polynomial coefficients: row k holds the coefficient of t^(31-k). The entries are
    the Taylor coefficients at t = 0 of the normalised Kaiser-windowed sinc taps,
    summed in extended precision; they match the kernel on 0..1 far below 1e-13.
    Built once, on first use. */
struct CanonicalTruePeakPolyTable
{
    static constexpr int rows = 32;
    static constexpr int columns = 96;

    const double* data() const noexcept;
    double operator() (int row, int column) const noexcept { return data()[row * columns + column]; }
};

inline constexpr CanonicalTruePeakPolyTable kCanonicalTruePeakPoly {};

/** Which vector code the observer runs; automatic picks the widest the processor offers. */
enum class VectorPath { automatic, baseline, avx };

/** Forces a vector path (benchmarks and tests compare them); returns the one now in use. */
VectorPath setCanonicalTruePeakVectorPath (VectorPath path) noexcept;
} // namespace detail

/** Per-channel analyser state: the last 96 samples, the polynomial of the newest
    sample's interval and the count of samples seen since the last reset.
    Samples are analysed in blocks so that the matrix product and the searches of
    neighbouring samples run side by side in vector lanes; every lane performs the
    same IEEE operations, in the same order, as the one-sample description. */
class CanonicalTruePeakObserver
{
public:
    static constexpr int historyLength = 96;
    static constexpr int numCoefficients = 32;
    static constexpr int blockLength = 64;   // samples analysed together
    static constexpr int searchRounds = 26;

    CanonicalTruePeakObserver() noexcept;

    /** Zeroes the history, the coefficients and the fill count. */
    void reset() noexcept;

    /** Analyses numSamples samples in order and writes one linear true peak per
        sample. Non-finite samples count as 0; magnitudes are limited to 1e9. */
    void process (const float* samples, int numSamples, double* truePeaks) noexcept;

    double process (float sample) noexcept
    {
        double value = 0.0;
        process (&sample, 1, &value);
        return value;
    }

    /** Samples seen since the last reset, saturating at 96. */
    int getFill() const noexcept { return fill; }
    bool isHistoryFull() const noexcept { return fill >= historyLength; }

    /** history[index], 0 = newest. */
    double getHistory (int index) const noexcept;

    /** Coefficient k (of t^(31-k)) of the newest sample's polynomial. */
    double getCoefficient (int k) const noexcept { return newest[k]; }

    /** P(t) of the newest sample's interval (Horner from coefficient 0). */
    double evaluate (double t) const noexcept;

    /** Ternary search of |P| over [a, b] (26 rounds); t and value receive the
        midpoint of the final interval and |P| there. */
    void refine (double a, double b, double& t, double& value) const noexcept;

    /** Work area of one block, laid out for the vector code. */
    struct Work
    {
        // Input in time order: the 96 samples before the block, the block, zero padding.
        alignas (64) double x[historyLength + blockLength + 16];
        // coef[k][i]: coefficient k of block sample i.
        alignas (64) double coef[numCoefficients][blockLength + 16];
        alignas (64) double tStar[blockLength + 16];
        alignas (64) double lower[blockLength + 16];
        alignas (64) double upper[blockLength + 16];
        alignas (64) double foundT[blockLength + 16];
        alignas (64) double found[blockLength + 16];
        // Second searches (samples whose best start point was 0), gathered.
        alignas (64) double gathered[numCoefficients][blockLength + 16];
        alignas (64) double lower2[blockLength + 16];
        alignas (64) double upper2[blockLength + 16];
        alignas (64) double foundT2[blockLength + 16];
        alignas (64) double found2[blockLength + 16];
        int sampleOfSearch[blockLength + 16];
    };

private:
    void processBlock (const float* samples, int numSamples, double* truePeaks) noexcept;

    Work work;
    double newest[numCoefficients] {};
    int fill = 0;
};
} // namespace quillmar::dsp
