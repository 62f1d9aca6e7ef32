#pragma once
// Character saturation: five curves (Clean, Soft, Warm, Punchy, Vintage) that run
// at the oversampled rate between the limiter and the down-sampler. JUCE-free:
// the processor up-samples, hands the oversampled channels over as float
// pointers, and down-samples afterwards.
#include <cstdint>

namespace velmora::dsp
{
/** Character index, in the order of the "character" parameter's choices. */
enum CharacterType : int
{
    characterClean = 0,
    characterSoft = 1,
    characterWarm = 2,
    characterPunchy = 3,
    characterVintage = 4
};

/** Per-channel memory of the curves. All zero after construction, after
    prepare-to-play, after every flush and after a change of character. */
struct CharacterState
{
    float vintageLowpass = 0.0f;
    float vintageDrift[2] = { 0.0f, 0.0f };
    float warmEnvelope = 0.0f;
    float punchFast = 0.0f;
    float punchSlow = 0.0f;
    float punchSmooth = 0.0f;
    std::uint8_t vintageToggle = 0;   // 0 or 1: the next sample updates vintageDrift[vintageToggle ^ 1]

    void reset() noexcept { *this = CharacterState{}; }
};

/** Coefficients that depend only on the oversampled rate. Recompute them in
    prepare-to-play and whenever the oversampling factor changes. */
struct CharacterCoefficients
{
    float oversampledRate = 44100.0f;  // fs x 2^oversamplingIndex, single precision
    float warmEnvelopeCoeff = 0.0f;    // 220 Hz envelope
    float punchFastCoeff = 0.0f;       // 30 ms mean square
    float punchSlowCoeff = 0.0f;       // 500 ms mean square
    float punchSmoothCoeff = 0.0f;     // 3 kHz low-pass
    float vintageDriftRate = 0.0f;     // -0.1 / (oversampledRate / 44100)
};

/** Coefficients for base rate fs and oversampling index 0..3 (factor 1, 2, 4, 8;
    out-of-range indices are clamped). */
CharacterCoefficients makeCharacterCoefficients (double sampleRate, int oversamplingIndex) noexcept;

/** -c below -c, else the smaller of c and x. */
inline float clampToCeiling (float x, float c) noexcept
{
    return x < -c ? -c : (x < c ? x : c);
}

/** Below this mix the curves are skipped and their states stay frozen. */
constexpr float kCharacterMixThreshold = 1.0e-4f;

/** One sample through one curve, written plainly in single precision with the
    standard library's functions. Kept as the reference that the block routine is
    checked against; x is expected to be clamped to +-c already. Returns the
    shaped sample clamped to +-c (x itself for Clean or c <= 0). */
float applyCharacter (float x, float c, int type, CharacterState& state,
                      const CharacterCoefficients& coeffs) noexcept;

/** The oversampled part of the character stage, in place on both channels:
    every sample is clamped to +-ceiling and, unless mix < 1e-4, shaped by the
    curve and blended as x + mix (y - x). Equal to calling applyCharacter per
    sample (left then right) to within a few float ulps, but vectorised.
    Audio thread: no allocation, no locks. numSamples <= 0 does nothing. */
void processCharacter (float* left, float* right, int numSamples, float ceiling, int type, float mix,
                       const CharacterCoefficients& coeffs,
                       CharacterState& leftState, CharacterState& rightState) noexcept;

/** Clamps a base-rate channel to +-ceiling (removes the down-sampler's ringing). */
void clampBlockToCeiling (float* samples, int numSamples, float ceiling) noexcept;

namespace detail
{
/** For tests only, never while audio runs: true restricts processCharacter to its
    two-lane (SSE2) transcendentals, false (the default) lets it use four-lane
    AVX2 ones where the CPU has them. Both give bit-identical results. */
void useNarrowCharacterKernels (bool narrow) noexcept;
bool wideCharacterKernelsAvailable() noexcept;
} // namespace detail
} // namespace velmora::dsp
