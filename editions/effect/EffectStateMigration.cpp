/*
 * Fills the gaps in a restored state by editing its tree in place, without undo. Slot gains,
 * macros and output parameters go through one lookup that creates a missing child, whereas an LFO
 * rate is only clamped where it already has a value.
 */
#include "editions/effect/EffectStateMigration.h"

#include "fx/FxRackState.h"

#include <cmath>

namespace marlume::product
{
namespace
{
const juce::Identifier paramType{"PARAM"};
const juce::Identifier idProperty{"id"};
const juce::Identifier valueProperty{"value"};

juce::ValueTree findOrCreateParameter (juce::ValueTree& state, const juce::String& id)
{
    // A ValueTree refers to shared data, so changing the returned child changes the state itself.
    // The first match wins if an id occurs twice.
    for (auto child : state)
        if (child.hasType (paramType) && child.getProperty (idProperty).toString() == id)
            return child;

    juce::ValueTree child (paramType);
    child.setProperty (idProperty, id, nullptr);
    state.appendChild (child, nullptr);
    return child;
}

/** Sets the default when the value is missing, unreadable or negative. */
void defaultWhenMissingOrNegative (juce::ValueTree& state, const juce::String& id, float defaultValue)
{
    auto child = findOrCreateParameter (state, id);
    const auto value = child.getProperty (valueProperty);
    const auto number = (float)value;

    if (value.isVoid() || !std::isfinite (number) || number < 0.0f)
        child.setProperty (valueProperty, defaultValue, nullptr);
}
} // namespace

void EffectStateMigration::migrate (juce::ValueTree& state, const fx::FxRegistry&)
{
    for (int slot = 1; slot <= 16; ++slot)
    {
        auto child = findOrCreateParameter (state, "fx_slot_" + juce::String (slot).paddedLeft ('0', 2) + "_output_gain");
        // Only an absent value is replaced: a negative gain in decibels is legitimate, so the
        // helper that rejects negatives does not fit here.
        if (!child.hasProperty (valueProperty))
            child.setProperty (valueProperty, 0.0f, nullptr);
    }

    fx::FxRackState::ensureRackState (state, nullptr);

    for (int macro = 1; macro <= 8; ++macro)
        defaultWhenMissingOrNegative (state, "macro" + juce::String (macro), 0.0f);

    defaultWhenMissingOrNegative (state, "master_volume", 1.0f);
    defaultWhenMissingOrNegative (state, "stereo_width", 1.0f);
    defaultWhenMissingOrNegative (state, "mono_bass", 0.0f);

    // A stored rate of 0 becomes 0.01 and one of 50 becomes 20; an absent rate stays absent.
    for (int lfo = 1; lfo <= 4; ++lfo)
        for (auto child : state)
            if (child.hasType (paramType) && child.getProperty (idProperty).toString() == "lfo" + juce::String (lfo) + "_rate" && child.hasProperty (valueProperty))
                child.setProperty (valueProperty, juce::jlimit (0.01f, 20.0f, (float)child.getProperty (valueProperty)), nullptr);
}
} // namespace marlume::product
