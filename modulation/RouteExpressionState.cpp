// The stored form of RouteExpression. Kept apart from RouteExpression.cpp so
// that the compiled, audio-side part of the matrix builds without
// juce_data_structures (the sanitizer test targets compile only that part).

#include "modulation/RouteExpression.h"

#include <juce_data_structures/juce_data_structures.h>

namespace marlume::modulation
{
namespace
{
// These names are the persisted format, shared by fromState() and writeState(). Renaming one makes
// existing rows fall back to the default for that field.
const juce::Identifier viaSourceKey { "via_source" };
const juce::Identifier viaInvertedKey { "via_inverted" };
const juce::Identifier remapEnabledKey { "remap_enabled" };
const juce::Identifier remapInLowKey { "remap_in_low" };
const juce::Identifier remapInHighKey { "remap_in_high" };
const juce::Identifier remapOutLowKey { "remap_out_low" };
const juce::Identifier remapOutHighKey { "remap_out_high" };
const juce::Identifier remapCurveKey { "remap_curve" };
const juce::Identifier pitchQuantizeKey { "pitch_quantize" };
const juce::Identifier pitchScaleKey { "pitch_scale" };
const juce::Identifier pitchRootKey { "pitch_root" };
const juce::Identifier semitoneStepKey { "semitone_step" };

// The property pointer is null when the key is absent, which separates a missing key from a stored
// 0. The same holds for the bool and float readers below.
int readInt (const juce::ValueTree& row, const juce::Identifier& key, int fallback)
{
    const auto* value = row.getPropertyPointer (key);
    return value != nullptr ? static_cast<int> (*value) : fallback;
}

bool readBool (const juce::ValueTree& row, const juce::Identifier& key, bool fallback)
{
    const auto* value = row.getPropertyPointer (key);
    return value != nullptr ? static_cast<bool> (*value) : fallback;
}

float readFloat (const juce::ValueTree& row, const juce::Identifier& key, float fallback)
{
    const auto* value = row.getPropertyPointer (key);
    return value != nullptr ? static_cast<float> (static_cast<double> (*value)) : fallback;
}
} // namespace

// Starts from a default expression and hands each field's own default to its reader as the
// fallback, so the defaults are defined in the header alone. A row with none of the keys gives the
// identity expression.
RouteExpression RouteExpression::fromState (const juce::ValueTree& row, int sourceCount)
{
    RouteExpression e;
    e.viaSource = readInt (row, viaSourceKey, e.viaSource);
    e.viaInverted = readBool (row, viaInvertedKey, e.viaInverted);
    e.remapEnabled = readBool (row, remapEnabledKey, e.remapEnabled);
    e.remapInLow = readFloat (row, remapInLowKey, e.remapInLow);
    e.remapInHigh = readFloat (row, remapInHighKey, e.remapInHigh);
    e.remapOutLow = readFloat (row, remapOutLowKey, e.remapOutLow);
    e.remapOutHigh = readFloat (row, remapOutHighKey, e.remapOutHigh);
    e.remapCurve = readFloat (row, remapCurveKey, e.remapCurve);
    e.pitchQuantize = readBool (row, pitchQuantizeKey, e.pitchQuantize);
    // Only the low twelve bits carry pitch classes; sanitise() replaces an empty mask.
    e.pitchScale = static_cast<std::uint16_t> (readInt (row, pitchScaleKey, e.pitchScale) & 0x0fff);
    e.pitchRoot = readInt (row, pitchRootKey, e.pitchRoot);
    e.semitoneStep = readBool (row, semitoneStepKey, e.semitoneStep);
    // Runs after the last read because the fields depend on each other: the input high end is
    // bounded against the low end. A via source at or beyond sourceCount becomes -1, so the route
    // loads without via.
    e.sanitise (sourceCount);
    return e;
}

// The row is passed by value, but a ValueTree is a handle to shared data, so the writes reach the
// caller's row. Values are written unsanitised; fromState() bounds them on the way back. A null
// undo manager writes directly.
void RouteExpression::writeState (juce::ValueTree row, juce::UndoManager* undoManager) const
{
    row.setProperty (viaSourceKey, viaSource, undoManager);
    row.setProperty (viaInvertedKey, viaInverted, undoManager);
    row.setProperty (remapEnabledKey, remapEnabled, undoManager);
    // The float widens to double inside the var and narrows back in readFloat(), so a finite value
    // survives the trip through the tree exactly.
    row.setProperty (remapInLowKey, remapInLow, undoManager);
    row.setProperty (remapInHighKey, remapInHigh, undoManager);
    row.setProperty (remapOutLowKey, remapOutLow, undoManager);
    row.setProperty (remapOutHighKey, remapOutHigh, undoManager);
    row.setProperty (remapCurveKey, remapCurve, undoManager);
    row.setProperty (pitchQuantizeKey, pitchQuantize, undoManager);
    row.setProperty (pitchScaleKey, static_cast<int> (pitchScale), undoManager);
    row.setProperty (pitchRootKey, pitchRoot, undoManager);
    row.setProperty (semitoneStepKey, semitoneStep, undoManager);
}

} // namespace marlume::modulation
