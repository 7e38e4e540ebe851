#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <map>

namespace marlume::presets::authoring
{
/** The whole sound as preset authoring sees it at one moment: a deep copy of
    the plug-in state in which every parameter's "PARAM" node carries the
    parameter's current plain value, and the normalised (0 to 1) value of
    every ranged parameter by id. A plain value; message thread. */
struct Snapshot
{
    juce::ValueTree state;
    std::map<juce::String, float> normalisedValues;
};
} // namespace marlume::presets::authoring
