#pragma once

#include "fx/RackEffectParameterBlock.h"
#include "fx/effects/micro_grain/MicroGrainEnumerations.h"

#include <cstdint>

namespace marlume::fx
{
/**
    The micro-grain effect's settings for one block, read from indices 59..76
    of its parameter block (69, the old trigger sensitivity, is not read: the
    sensitivity follows the algorithm). Each index counts only when the
    block's count covers it; an absent or unusable value gives the field's
    default, a non-finite choice reads as 0 and an out-of-range choice as the
    first choice.

    A plain value; any thread.
*/
struct MicroGrainParameterStore
{
    static constexpr int firstIndex = 59;
    static constexpr int activityIndex = 59;
    static constexpr int repeatsIndex = 60;
    static constexpr int shapeIndex = 61;
    static constexpr int timeIndex = 62;
    static constexpr int mixIndex = 63;
    static constexpr int modRateIndex = 64;
    static constexpr int modDepthIndex = 65;
    static constexpr int spaceIndex = 66;
    static constexpr int filterCutoffIndex = 67;
    static constexpr int filterResonanceIndex = 68;
    static constexpr int algorithmIndex = 70;
    static constexpr int variationIndex = 71;
    static constexpr int triggerSourceIndex = 72;
    static constexpr int timeModeIndex = 73;
    static constexpr int spaceModeIndex = 74;
    static constexpr int holdIndex = 75;
    static constexpr int bypassIndex = 76;

    float activity = 0.5f;
    float repeats = 0.35f;
    float shape = 0.5f;
    float time = 0.5f;
    float mix = 0.5f;
    float modRate = 0.3f;
    float modDepth = 0.0f;
    float space = 0.2f;
    float filterCutoffHz = 20000.0f;
    float filterResonance = 0.707f;
    float triggerSensitivity = 1.0f;
    MicroGrainAlgorithm algorithm = MicroGrainAlgorithm::layerWeave;
    MicroGrainVariation variation = MicroGrainVariation::a;
    MicroGrainTriggerSource triggerSource = MicroGrainTriggerSource::hybrid;
    MicroGrainTimeMode timeMode = MicroGrainTimeMode::sync;
    MicroGrainSpaceMode spaceMode = MicroGrainSpaceMode::brightRoom;
    bool holdEnabled = false;
    bool bypassed = false;

    /** The settings the block carries; `bypassed` also when forced. */
    static MicroGrainParameterStore fromBlock (const RackEffectParameterBlock& block, bool forceBypass) noexcept;

    /** The family that plays an algorithm (an algorithm beyond the table plays the first). */
    static MicroGrainFamily familyOf (MicroGrainAlgorithm algorithm) noexcept;

    /** The nearest integer of a choice value, halves away from zero; a
        non-finite value reads as 0. */
    static std::int64_t readChoice (float value) noexcept;
};
} // namespace marlume::fx
