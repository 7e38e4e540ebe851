#pragma once

#include "modulation/ModulationTypes.h"

// The 1,726 modulation targets: 126 synth, arpeggiator and output targets and
// 1,600 targets of the 16 effect slots. Everything here is constant data and
// pure functions, safe on any thread including the audio thread (the table
// is a compile-time constant, so even the first access allocates nothing).
namespace marlume::modulation
{

// One row of the target table.
struct TargetDescriptor
{
    std::uint32_t id;
    const char* parameterId; // host parameter id named by the row (see getEngineParameterId)
    const char* label;
    std::uint32_t group;     // TargetGroup
    float min;               // bounds of the summed modulation, in the target's units
    float max;
    const char* unit;        // empty for unitless targets
};

// The 1,726-row target table, indexed by TargetID. Any thread.
const TargetDescriptor* getTargetTable() noexcept;

// The row of a target, or null when the id is above 1725. Any thread.
const TargetDescriptor* findTargetDescriptor (TargetID target) noexcept;

// Target 0 (amp level) is reserved for the built-in route: never offered to
// or accepted from the user. Range checks are separate.
constexpr bool isUserAssignableTarget (TargetID target) noexcept { return target.value != 0; }

// A source 0-29 and a target 1-1725.
constexpr bool isAssignable (SourceID source, TargetID target) noexcept
{
    return source.isValid() && target.isValid() && target.index() >= 1;
}

//==============================================================================
// Compact slot numberings used by compilation, evaluation and the voices.

// Index into the 118-entry per-voice value array, or noSlot.
constexpr std::uint8_t voiceSlotForTarget (std::uint32_t t) noexcept
{
    if (t <= 107)
        return static_cast<std::uint8_t> (t);
    if (t >= 236 && t <= 238)
        return static_cast<std::uint8_t> (108 + (t - 236));
    if (t == 903)
        return 111;
    if (t >= 912 && t <= 917)
        return static_cast<std::uint8_t> (112 + (t - 912));
    return noSlot;
}

// Index among the eight pitch targets, or noSlot.
constexpr std::uint8_t pitchSlotForTarget (std::uint32_t t) noexcept
{
    switch (t)
    {
        case 1:   return 0;
        case 2:   return 1;
        case 4:   return 2;
        case 5:   return 3;
        case 6:   return 4;
        case 8:   return 5;
        case 9:   return 6;
        case 236: return 7;
        default:  return noSlot;
    }
}

// Index among the six voice-filter targets (0 cutoff, 1 resonance, 2 drive,
// 3 key tracking, 4 output, 5 vowel), or noSlot.
constexpr std::uint8_t filterSlotForTarget (std::uint32_t t) noexcept
{
    if (t >= 23 && t <= 27)
        return static_cast<std::uint8_t> (t - 23);
    if (t == 903)
        return 5;
    return noSlot;
}

constexpr bool isPitchTarget (std::uint32_t t) noexcept { return pitchSlotForTarget (t) != noSlot; }

// The coarse-tune targets whose landing may be snapped to whole semitones.
constexpr bool isCoarsePitchTarget (std::uint32_t t) noexcept { return t == 1 || t == 5 || t == 8; }

//==============================================================================
// Effect-slot targets. Slots 9 to 16 are laid out after slots 1 to 8; every
// predicate first folds a slot 9-16 target onto its slot 1-8 equivalent.

// Subtracts 810 from 918-1045, 807 from 1046-1709 and 806 from 1710-1717;
// every other id is returned unchanged.
TargetID legacyEquivalentFxTarget (TargetID target) noexcept;

bool isFxSlotTarget (TargetID) noexcept;
bool isAlgorithmicReverbSlotTarget (TargetID) noexcept;
bool isStereoDelaySlotTarget (TargetID) noexcept;
bool isShimmerShiftSlotTarget (TargetID) noexcept;
bool isFlexibleDistortionSlotTarget (TargetID) noexcept;
bool isFxCharacterSlotTarget (TargetID) noexcept;
bool isMicroGrainSlotTarget (TargetID) noexcept;
bool isMultimodeFilterSlotTarget (TargetID) noexcept;   // includes the vowel targets
bool isPingPongDelaySlotTarget (TargetID) noexcept;
bool isOttSlotTarget (TargetID) noexcept;
bool isBbdChorusSlotTarget (TargetID) noexcept;
bool isRotarySlotTarget (TargetID) noexcept;
bool isCassetteSlotTarget (TargetID) noexcept;
bool isMultimodeFilterVowelSlotTarget (TargetID) noexcept;

// The effect slot (1 to 16) of a target, 0 outside the effect slots.
int getFxSlotIdForTarget (TargetID) noexcept;

// Position of a target among a slot's ten stereo-delay targets.
enum class StereoDelayTargetParameter : int
{
    mix = 0,
    feedback = 1,
    crossFeedback = 2,
    freeTimeLeft = 3,
    freeTimeRight = 4,
    freeTimeCommon = 5,
    lowCut = 6,
    highCut = 7,
    width = 8,
    ducking = 9
};

// Parameter index 0-8 of a ping-pong target (0 mix ... 8 character). Callers
// pass only ping-pong targets.
int getPingPongDelayTargetParameter (TargetID) noexcept;

// Parameter index 0-10 of a micro-grain target (0 activity ... 5 mod rate ...
// 8 filter cutoff ... 10 trigger sensitivity). Callers pass only micro-grain targets.
int getMicroGrainTargetParameter (TargetID) noexcept;

//==============================================================================
// Host-parameter aliases.
//
// Eleven target rows (84-89, 93, 96-99) name ids that are not host parameters:
// the unison targets say `vco1_unison_detune` where the layout has
// `osc1_unison_detune`, and the arpeggiator rows name settings that the host
// parameters call octave range, manual root and time warp. Knob-range
// registration works from the row's own id and therefore leaves these targets
// in target space, which the engine relies on. Whoever needs the parameter
// such a target modulates (the engine, the editor's knobs) must go through
// this explicit table rather than looking the row's id up and failing.

// The host parameter the engine reads for a target whose row names a
// non-parameter id, or null for every other target.
const char* findHostParameterAlias (TargetID) noexcept;

// The host parameter a target modulates: the alias when there is one,
// otherwise the row's parameter id; null for an id above 1725.
const char* getEngineParameterId (TargetID) noexcept;

} // namespace marlume::modulation
