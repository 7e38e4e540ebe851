#pragma once

#include "presets/authoring/AuthoringPolicy.h"
#include "presets/authoring/Proposal.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>

/** Preset variations: a new sound made from a captured original by moving a
    share of its continuous parameters by a small, repeatable pseudo-random
    amount. The same original, sections, strength and seed give the same
    variation on every machine. Plain computation on the message thread. */
namespace marlume::presets::authoring
{
struct VariationOptions
{
    static constexpr int sectionCount = 5;

    /** Which sections may change, by VariationSection number. */
    std::array<bool, sectionCount> sections {};
    /** Ids that never change, whatever their section. */
    juce::StringArray lockedParameterIds;
    std::uint32_t seed = 48321;
    /** The largest move of a parameter in its normalised range (0 to 1). */
    float amount = 0.18f;
};

/** The noise of one parameter for one seed, -1 to 1: an FNV-1a hash of the
    id's UTF-8 bytes started from the seed, mixed and reduced to 24 bits. */
float signedNoise (std::uint32_t seed, const juce::String& parameterId);

/** Copies `source` twice and moves, in the second copy, every eligible
    parameter of the chosen sections by signedNoise x amount in its
    normalised range (clamped, snapped to the parameter's step). A parameter
    is listed only when its value changed. Changes neither `source` nor the
    plug-in. A parameter the edition's policy does not let vary keeps its
    value and is not listed. */
Proposal makeVariation (const juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& source,
                        const VariationOptions& options, const AuthoringPolicy& policy = {});
} // namespace marlume::presets::authoring
