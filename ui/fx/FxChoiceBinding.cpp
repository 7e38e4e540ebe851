/*
 * Clamps an index or a raw float into a choice list. Reads go through indexFor, and both write
 * methods end in writePlain.
 */
#include "ui/fx/FxChoiceBinding.h"

#include <cmath>

namespace marlume::ui
{
int FxChoiceBinding::indexFor (float raw, int count) noexcept
{
    // The last index is never below 0, so a count of 0 still gives a valid range for the clamp.
    // With 3 choices, raw 2.5 rounds to 2 and raw 7 also ends at 2.
    const auto last = juce::jmax (1, count) - 1;
    if (! std::isfinite (raw))
        return 0;
    // nearbyint rounds half to even in the default rounding mode.
    const auto rounded = std::nearbyint ((double) raw);
    // Clamped while still a double, because casting a value beyond int's range is undefined.
    return (int) juce::jlimit (0.0, (double) last, rounded);
}

int FxChoiceBinding::read (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, int count)
{
    if (const auto* raw = state.getRawParameterValue (parameterId))
        return indexFor (raw->load(), count);
    return 0;
}

bool FxChoiceBinding::write (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, int index, int count)
{
    const auto clamped = juce::jlimit (0, juce::jmax (1, count) - 1, index);
    return writePlain (state, parameterId, (float) clamped);
}

bool FxChoiceBinding::writePlain (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, float value)
{
    auto* parameter = state.getParameter (parameterId);
    if (parameter == nullptr)
        return false;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    parameter->endChangeGesture();
    return true;
}
} // namespace marlume::ui
