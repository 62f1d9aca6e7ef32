#pragma once
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace velmora
{
/** Parameter IDs in layout order; the order is also the host's parameter order. */
namespace ParamIds
{
    inline constexpr const char* inputGain = "inputGain";
    inline constexpr const char* ceiling = "ceiling";
    inline constexpr const char* msMode = "msMode";
    inline constexpr const char* attack = "attack";
    inline constexpr const char* release = "release";
    inline constexpr const char* autoRelease = "autoRelease";
    inline constexpr const char* lookahead = "lookahead";
    inline constexpr const char* oversampling = "oversampling";
    inline constexpr const char* detection = "detection";
    inline constexpr const char* stereoLink = "stereoLink";
    inline constexpr const char* character = "character";
    inline constexpr const char* characterMix = "characterMix";
    inline constexpr const char* bypassMode = "bypassMode";
    inline constexpr const char* truePeak = "truePeak";

    inline constexpr int count = 14;
    inline constexpr std::array<const char*, count> all { inputGain, ceiling, msMode, attack, release, autoRelease,
                                                          lookahead, oversampling, detection, stereoLink,
                                                          character, characterMix, bypassMode, truePeak };
} // namespace ParamIds

/** Milliseconds of each lookahead choice. */
inline constexpr std::array<float, 5> kLA { 0.5f, 1.0f, 2.0f, 5.0f, 10.0f };

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** Reading conventions for raw parameter values. */
namespace ParamConvert
{
    /** 10^(0.05 dB) in single precision above -100 dB, else 0. */
    inline float levelToGain (float dB) noexcept
    {
        return dB > -100.0f ? std::pow (10.0f, 0.05f * dB) : 0.0f;
    }
    inline bool isOn (float raw) noexcept { return raw >= 0.5f; }
    inline int choice (float raw) noexcept { return static_cast<int> (raw); }
    inline int clampedChoice (float raw, int maxIndex) noexcept
    {
        return juce::jlimit (0, maxIndex, static_cast<int> (raw));
    }
} // namespace ParamConvert

/** The tree's raw values, looked up once, read on the audio thread without a
    lookup by ID. A non-finite raw value (a damaged saved state or preset file)
    reads as the parameter's default so it never reaches the chain. */
class RawParameters
{
public:
    explicit RawParameters (juce::AudioProcessorValueTreeState& state);

    /** Raw value of the parameter at layout index i. */
    float get (int index) const noexcept
    {
        const float v = values[(size_t) index]->load (std::memory_order_relaxed);
        return std::isfinite (v) ? v : defaults[(size_t) index];
    }

    float defaultValue (int index) const noexcept { return defaults[(size_t) index]; }

private:
    std::array<std::atomic<float>*, ParamIds::count> values {};
    std::array<float, ParamIds::count> defaults {};
};
} // namespace velmora
