/*
 * Builds the host's parameter layout and a table of pointers to the parameters' raw values with
 * their defaults. createParameterLayout adds the fourteen parameters in the host's order.
 * RawParameters then resolves each ID in ParamIds::all once, so the audio thread can read values
 * by index without looking up names.
 */
#include "engine/Parameters.h"

namespace velmora
{
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using namespace juce;
    using Range = NormalisableRange<float>;
    auto id = [] (const char* s) { return ParameterID { s, 0 }; };

    AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<AudioParameterFloat> (id (ParamIds::inputGain), "Input Gain", Range (-24.0f, 24.0f, 0.1f, 1.0f), 0.0f));
    layout.add (std::make_unique<AudioParameterFloat> (id (ParamIds::ceiling), "Ceiling", Range (-24.0f, 0.0f, 0.1f, 1.0f), -1.0f));
    layout.add (std::make_unique<AudioParameterBool> (id (ParamIds::msMode), "M-S Mode", false));
    // A skew of 0.4 gives more of the control's travel to short times; release uses the same skew.
    layout.add (std::make_unique<AudioParameterFloat> (id (ParamIds::attack), "Attack", Range (0.1f, 10.0f, 0.01f, 0.4f), 1.0f));
    layout.add (std::make_unique<AudioParameterFloat> (id (ParamIds::release), "Release", Range (10.0f, 1000.0f, 1.0f, 0.4f), 120.0f));
    layout.add (std::make_unique<AudioParameterBool> (id (ParamIds::autoRelease), "Auto Release", true));
    // Default index 2 is 2.0 ms. The indices line up with kLA, which the processor uses to turn
    // the choice into samples.
    layout.add (std::make_unique<AudioParameterChoice> (id (ParamIds::lookahead), "Lookahead",
                                                        StringArray { "0.5 ms", "1.0 ms", "2.0 ms", "5.0 ms", "10.0 ms" }, 2));
    // The processor uses the index as the oversampler's factor exponent, so the default index 2 is
    // 4x.
    layout.add (std::make_unique<AudioParameterChoice> (id (ParamIds::oversampling), "Oversampling",
                                                        StringArray { "Off", "2x", "4x", "8x" }, 2));
    layout.add (std::make_unique<AudioParameterChoice> (id (ParamIds::detection), "Detection", StringArray { "Peak", "RMS" }, 0));
    layout.add (std::make_unique<AudioParameterFloat> (id (ParamIds::stereoLink), "Stereo Link", Range (0.0f, 100.0f, 1.0f, 1.0f), 100.0f));
    layout.add (std::make_unique<AudioParameterChoice> (id (ParamIds::character), "Character",
                                                        StringArray { "Clean", "Soft", "Warm", "Punchy", "Vintage" }, 0));
    layout.add (std::make_unique<AudioParameterFloat> (id (ParamIds::characterMix), "Character Mix", Range (0.0f, 100.0f, 1.0f, 1.0f), 100.0f));
    // The processor compares these indices as numbers: 1 bypasses, 2 matches gain, 3 plays the
    // delta.
    layout.add (std::make_unique<AudioParameterChoice> (id (ParamIds::bypassMode), "Bypass Mode",
                                                        StringArray { "Off", "Bypass", "Gain Match", "Delta" }, 0));
    layout.add (std::make_unique<AudioParameterBool> (id (ParamIds::truePeak), "True Peak", true));
    return layout;
}

RawParameters::RawParameters (juce::AudioProcessorValueTreeState& state)
{
    for (size_t i = 0; i < ParamIds::all.size(); ++i)
    {
        values[i] = state.getRawParameterValue (ParamIds::all[i]);
        auto* param = state.getParameter (ParamIds::all[i]);
        jassert (values[i] != nullptr && param != nullptr);
        // The default is stored normalised, so it is converted to the raw scale (for example -1 dB
        // for the ceiling). get can then return it in place of a non-finite value.
        defaults[i] = param->convertFrom0to1 (param->getDefaultValue());
    }
}
} // namespace velmora
