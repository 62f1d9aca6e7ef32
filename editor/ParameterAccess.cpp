// Hand-written parameter values and choice reads for the window (message thread).
#include "editor/ParameterAccess.h"

#include "engine/Parameters.h"

#include <cmath>

namespace velmora::editor
{
bool setParameterByHand (juce::AudioProcessorValueTreeState& state, const juce::String& id, float raw)
{
    auto* param = state.getParameter (id);
    if (param == nullptr)
        return false;
    // convertTo0to1 maps the raw value onto the 0 to 1 scale that the host-notifying setter takes,
    // so a value halfway along the parameter's range is written as 0.5.
    param->setValueNotifyingHost (param->convertTo0to1 (raw));
    return true;
}

float readRawValue (const juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    auto* param = state.getParameter (id);
    // Both lookups are needed: the atomic gives the live raw value, and the parameter object
    // supplies the default used as a fallback.
    auto* raw = state.getRawParameterValue (id);
    if (param == nullptr || raw == nullptr)
        return 0.0f;
    const float v = raw->load();
    // The default is stored on the 0 to 1 scale, so it is converted back to raw units to match
    // what load() returns.
    return std::isfinite (v) ? v : param->convertFrom0to1 (param->getDefaultValue());
}

int readChoiceIndex (const juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    return velmora::ParamConvert::choice (readRawValue (state, id));
}
} // namespace velmora::editor
