#pragma once

#include "fx/effects/shared/SplitMix64.h"

#include <array>
#include <cstdint>

namespace marlume::fx
{
/** The reverb's five modes, in host choice order ("Room" … "Infinite"). */
enum class AlgorithmicReverbMode : std::int32_t
{
    Room = 0,
    Hall = 1,
    Plate = 2,
    Bloom = 3,
    Infinite = 4
};

/** "Modern" (clean) or "Vintage" (band-limited, quantised, softly saturated). */
enum class AlgorithmicReverbCharacter : std::int32_t
{
    Modern = 0,
    Vintage = 1
};

/** One row of the mode table: 38 four-byte words. Some words are carried for
    the table's layout and read by nothing (tap and stage counts, the
    auxiliary values and the per-mode defaults). */
struct AlgorithmicReverbModeSpecification
{
    AlgorithmicReverbMode mode;
    std::int32_t feedbackMatrix;
    std::array<float, 8> delayMilliseconds;
    std::int32_t earlyReflectionTapCount;
    std::int32_t diffusionStageCount;
    float sizeScaleMinimum;
    float sizeScaleMaximum;
    float modulationDepthMilliseconds;
    float earlyReflectionLevel;
    float auxiliaryValueA;
    float auxiliaryValueB;
    float defaultSize;
    float defaultDecaySeconds;
    float defaultDiffusion;
    float defaultDamping;
    float defaultModulation;
    float defaultPreDelayMilliseconds;
    float defaultMix;
    std::array<float, 4> diffusionStageMilliseconds;
    float minimumDiffusion;
    float diffuserFeedback;
    float earlyReflectionSend;
    float lowDecayRatio;
    float highDecayRatioUndamped;
    float highDecayRatioDamped;
    float modulationRateScale;
    float auxiliaryValueC;
    float diffuserDirectLevel;
};

static_assert (sizeof (AlgorithmicReverbModeSpecification) == 38 * 4);

/**
    The constants every stage of the algorithmic reverb shares: the mode
    table with the per-mode constants beside it, the size scale of a mode and
    the seed finaliser.

    A mode value outside 0-4 selects the Hall row; every stage then works
    with that row's own `mode`, so an out-of-range value can never index past
    a table.
*/
struct AlgorithmicReverbConfig
{
    static constexpr int numModes = 5;

    static const std::array<AlgorithmicReverbModeSpecification, numModes> modeSpecifications;
    static constexpr std::array<float, numModes> dampingOffset{0.08f, 0.0f, -0.35f, -0.03f, 0.04f};
    static constexpr std::array<float, numModes> wetGain{3.2f, 3.37f, 3.15f, 2.86f, 6.07f};
    static constexpr std::array<float, numModes> outputWidth{0.74f, 0.88f, 0.96f, 0.84f, 0.8f};

    /** The largest stage time of any mode per diffuser stage: the diffuser's
        lines are sized for 1.2 times these. */
    static constexpr std::array<float, 4> maximumDiffusionStageMilliseconds{12.0f, 24.0f, 48.0f, 90.0f};

    /** The row of a mode value: the value's own row below 5, the Hall row otherwise. */
    static const AlgorithmicReverbModeSpecification& row (AlgorithmicReverbMode mode) noexcept
    {
        const auto value = (std::int32_t)mode;
        return modeSpecifications[(value >= 0 && value < numModes) ? (std::size_t)value : 1u];
    }

    /** The row's mode as an index 0-4. */
    static int index (AlgorithmicReverbMode mode) noexcept { return (int)row (mode).mode; }

    /** The mode in force for a mode value. */
    static AlgorithmicReverbMode modeInForce (AlgorithmicReverbMode mode) noexcept { return row (mode).mode; }

    /** A character value as the reverb takes it: 2 or more counts as Modern. */
    static AlgorithmicReverbCharacter characterInForce (AlgorithmicReverbCharacter character) noexcept
    {
        return character == AlgorithmicReverbCharacter::Vintage ? character : AlgorithmicReverbCharacter::Modern;
    }

    /** minimum + size × (maximum − minimum) of the mode's row. */
    static float sizeScale (AlgorithmicReverbMode mode, float size) noexcept;

    /** The SplitMix64 finaliser (without the increment). */
    static constexpr std::uint64_t mix64 (std::uint64_t z) noexcept { return SplitMix64::mix (z); }
};
} // namespace marlume::fx
