#pragma once

#include "presets/PresetInfo.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <vector>

/** The identity a preset variation inherits from its source preset, and the
    check of the new preset's name. Message thread. */
namespace marlume::presets::authoring
{
/** Whether a preset of the given name already exists where the variation
    would be saved. */
using NameExists = std::function<bool (const juce::String&)>;

/** Fills `source` (reset first) with the baseline's uuid, name and category
    and with the tags the variation inherits: the library's entry of that
    uuid, else the baseline's own tags. A preset with a uuid whose tags are
    nowhere to be found fails: saving it without them would lose them. */
juce::Result resolveVariationMetadata (const juce::ValueTree& baseline, const std::vector<PresetInfo>& library,
                                       PresetInfo& source);

/** Checks the requested name and yields its safe form in `safeName`. */
juce::Result validateNewPresetName (const juce::String& requested, const juce::String& sourceName,
                                    const NameExists& nameExists, juce::String& safeName);
} // namespace marlume::presets::authoring
