#pragma once
// A loud, limiter-driving stereo mix (kick, bass line, chord and noise) for
// benchmarks and window renders, rendered into a buffer. Pure; any thread.
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <random>

namespace velmora::test
{
/** `length` samples of the mix at `rate`, about 9 dB over full scale. */
inline juce::AudioBuffer<float> loudMix (double rate, int length)
{
    juce::AudioBuffer<float> b (2, length);
    std::mt19937 rng (11);
    std::normal_distribution<float> noise (0.0f, 0.15f);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        const double kick = std::exp (-30.0 * std::fmod (t, 0.5)) * std::sin (2.0 * M_PI * 50.0 * t);
        const double bass = 0.4 * std::sin (2.0 * M_PI * 82.4 * t);
        const double chord = 0.2 * (std::sin (2.0 * M_PI * 440.0 * t) + std::sin (2.0 * M_PI * 554.4 * t)
                                    + std::sin (2.0 * M_PI * 659.3 * t));
        const float common = 2.8f * (float) (kick + bass + chord);
        b.setSample (0, i, common + noise (rng));
        b.setSample (1, i, 0.9f * common + noise (rng));
    }
    return b;
}
} // namespace velmora::test
