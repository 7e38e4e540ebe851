#pragma once

#include "plugin/EditionDescription.h"

namespace marlume::product
{
/** The effect edition, "MARLUME FX": stereo in and out, the parameter subset,
    the tree type "MARLUME_FX", the flat migration, the routes it can run, its
    own preset folders and factory packs, and the rack on the input as its
    block path. */
EditionDescription makeEffectEditionDescription();

/** Stereo out, and an input equal to the output. */
bool supportsEffectBuses (const juce::AudioProcessor::BusesLayout& layout);

inline constexpr const char* effectStateTreeType = "MARLUME_FX";
} // namespace marlume::product
