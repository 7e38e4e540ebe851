#pragma once

#include "fx/registry/FxRegistry.h"

#include <juce_data_structures/juce_data_structures.h>

namespace marlume::product
{
/**
    The effect edition's migration of every restored state and loaded preset,
    whatever its schema version: a flat set of defaults, no version ladder.

    Slot output gains without a value become 0 dB; the rack tree is made
    complete; a macro, "master_volume", "stereo_width" or "mono_bass" that is
    missing, has no value or is negative takes its default (macros 0, volume
    and width 1, mono bass off); LFO rates are held to 0.01 to 20 Hz. A missing
    parameter child is created. The tree has been sanitised before (no NaN or
    infinity reaches here). Message thread.
*/
struct EffectStateMigration
{
    static void migrate (juce::ValueTree& state, const fx::FxRegistry& registry);
};
} // namespace marlume::product
