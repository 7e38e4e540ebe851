#include "fx/ParallelFxState.h"

#include "fx/FxRackIdentifiers.h"
#include "fx/StoredValue.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr int storedVersion = 1;

/** Narrows a stored double without leaving float's range: infinities and NaN
    pass through for the sanitiser to replace, huge finite values become
    the largest float and are then clamped like any other. */
float readFloat (const juce::ValueTree& tree, const juce::Identifier& key, float absentValue)
{
    const auto value = StoredValue::toDouble (tree.getProperty (key), absentValue);

    if (! std::isfinite (value))
        return static_cast<float> (value);

    return static_cast<float> (std::clamp (value, -static_cast<double> (FLT_MAX), static_cast<double> (FLT_MAX)));
}
} // namespace

ParallelFxSettings ParallelFxState::read (juce::ValueTree rack)
{
    const ParallelFxSettings defaults;
    const auto stored = rack.getChildWithName (parallelFxTreeType);

    if (! stored.isValid())
        return defaults;

    ParallelFxSettings settings;
    settings.enabled = static_cast<bool> (stored.getProperty (parallelFxEnabledProperty, false));
    settings.blend = readFloat (stored, parallelFxBlendProperty, defaults.blend);
    settings.levelA = readFloat (stored, parallelFxLevelProperties[0], defaults.levelA);
    settings.panA = readFloat (stored, parallelFxPanProperties[0], defaults.panA);
    settings.levelB = readFloat (stored, parallelFxLevelProperties[1], defaults.levelB);
    settings.panB = readFloat (stored, parallelFxPanProperties[1], defaults.panB);
    return settings.sanitised();
}

void ParallelFxState::write (juce::ValueTree rack, ParallelFxSettings settings, juce::UndoManager* undoManager)
{
    if (! rack.isValid())
        return;

    auto stored = rack.getChildWithName (parallelFxTreeType);

    if (! stored.isValid())
    {
        stored = juce::ValueTree (parallelFxTreeType);
        rack.addChild (stored, -1, undoManager);
    }

    const auto clean = settings.sanitised();
    stored.setProperty (parallelFxVersionProperty, storedVersion, undoManager);
    stored.setProperty (parallelFxEnabledProperty, clean.enabled, undoManager);
    stored.setProperty (parallelFxBlendProperty, static_cast<double> (clean.blend), undoManager);
    stored.setProperty (parallelFxLevelProperties[0], static_cast<double> (clean.levelA), undoManager);
    stored.setProperty (parallelFxPanProperties[0], static_cast<double> (clean.panA), undoManager);
    stored.setProperty (parallelFxLevelProperties[1], static_cast<double> (clean.levelB), undoManager);
    stored.setProperty (parallelFxPanProperties[1], static_cast<double> (clean.panB), undoManager);
}
} // namespace marlume::fx
