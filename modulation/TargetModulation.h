#pragma once

#include "modulation/KnobRangeRegistry.h"
#include "modulation/ModulationTargets.h"

// How stored amounts become engine units and how a target's summed
// modulation is applied to a parameter value. A target with a registered
// knob range is modulated in fractions of the knob's 0..1 travel, whatever
// the parameter's curve; every other target in its own units (octaves for the
// exponential targets, whole steps for the stepped ones).
//
// Every function is pure apart from reading the given registry, allocates
// nothing and takes no lock: any thread, the audio thread included.
namespace marlume::modulation::target_modulation
{

// A stored amount (-1..1) in the engine units of a compiled route: knob
// fractions (halved for a bipolar route, which swings around the knob) or
// target units.
float scaleAssignmentAmount (float amount, const TargetDescriptor& target, bool bipolar,
                             const KnobRangeRegistry& registry) noexcept;

// A stored amount in the target's own units, for display.
float scaleNormalisedAmount (float amount, const TargetDescriptor& target) noexcept;

// Target units per semitone: 100 for the fine-tune targets (cents), 1/12 for
// the sub octave, 1 otherwise; divided by the knob span when a range is registered.
float getTargetUnitsPerSemitone (TargetID target, const KnobRangeRegistry& registry) noexcept;

// For the coarse-tune targets 1, 5 and 8: non-finite becomes 0, clamped to
// -48..48 and rounded to whole semitones, halves away from zero. Other
// targets pass unchanged.
float snapCoarsePitchLanding (TargetID target, float value) noexcept;

// The parameter value after adding a target's summed modulation, clamped to
// [minimum, maximum]. Non-finite inputs are replaced (base by minimum,
// modulation by 0).
float applyTargetModulation (TargetID target, float base, float modulation, float minimum, float maximum,
                             const KnobRangeRegistry& registry) noexcept;

// applyTargetModulation for a target whose knob range the caller has found
// already, with a finite base and modulation.
float applyKnobRangeModulation (const juce::NormalisableRange<float>& range, float base, float modulation, float minimum,
                                float maximum) noexcept;

// applyTargetModulation of one target, base and limits for each of count
// modulation values, into out (which may be modulations itself). The target's
// rule is found once, and in knob space the base's knob position too: bit for
// bit the single call for every value.
void applyTargetModulationRun (TargetID target, float base, const float* modulations, float* out, int count, float minimum,
                               float maximum, const KnobRangeRegistry& registry) noexcept;

// True for the targets modulated in octaves when they have no knob range.
bool isExponentialTarget (TargetID target) noexcept;

// True for the targets whose modulated value is rounded to whole steps.
bool isSteppedTarget (TargetID target) noexcept;

} // namespace marlume::modulation::target_modulation
