#pragma once

#include "modulation/KnobRangeRegistry.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace marlume::product
{

// What registering the knob ranges of the modulation targets found.
struct KnobRangeRegistrationReport
{
    int registeredTargets = 0;          // float parameters whose range was offered to the registry
    int nonFloatTargets = 0;            // choice, int and bool parameters: modulated in target units
    int aliasedTargets = 0;             // rows naming a non-parameter id: modulated in target units by design
    juce::StringArray missingParameters; // row ids the layout lacks (a layout fault)
};

// For every modulation target in table order, looks up the host parameter
// named by the target's row and, when it is a juce::AudioParameterFloat,
// registers its range as the target's knob space. Targets whose row names a
// non-parameter id (see findHostParameterAlias) are skipped on purpose: the
// engine modulates them in target units. A row id that the layout lacks
// otherwise is reported, never ignored silently.
//
// Message thread, in the processor's constructor, before the first block.
KnobRangeRegistrationReport registerModulationKnobRanges (
    juce::AudioProcessorValueTreeState& parameters,
    modulation::KnobRangeRegistry& registry = modulation::KnobRangeRegistry::getInstance());

} // namespace marlume::product
