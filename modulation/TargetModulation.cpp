/*
 * Turns stored modulation amounts into engine units and applies summed modulation to a parameter
 * value. Scaling and applying both ask the KnobRangeRegistry about the target, so they must see
 * the same registration, or a knob fraction would be applied as target units. When applying, a
 * registered range wins over the exponential and stepped rules, and plain addition comes last. The
 * run function repeats the single call's knob arithmetic, so the two have to change together.
 */
#include "modulation/TargetModulation.h"

#include "common/Numbers.h"

#include <algorithm>
#include <cmath>

namespace marlume::modulation::target_modulation
{
namespace
{
// Infinities land on a limit, but a NaN passes through because both comparisons with it are false,
// so it has to be caught outside this function.
template <typename T>
T clampTo (T value, T low, T high) noexcept
{
    return std::min (std::max (value, low), high);
}

using common::roundHalfToEven;
} // namespace

float scaleAssignmentAmount (float amount, const TargetDescriptor& target, bool bipolar,
                             const KnobRangeRegistry& registry) noexcept
{
    const auto a = clampTo (amount, -1.0f, 1.0f);

    if (registry.find (TargetID (static_cast<std::int32_t> (target.id))) != nullptr)
        return bipolar ? a * 0.5f : a;

    // Each sign has its own limit: with min -12 and max 48, 0.5 gives 24 and -0.5 gives -6. The
    // bipolar flag plays no part here.
    return a >= 0.0f ? a * target.max : a * std::abs (target.min);
}

float scaleNormalisedAmount (float amount, const TargetDescriptor& target) noexcept
{
    const auto a = clampTo (amount, -1.0f, 1.0f);
    return a >= 0.0f ? a * target.max : a * std::abs (target.min);
}

float getTargetUnitsPerSemitone (TargetID target, const KnobRangeRegistry& registry) noexcept
{
    auto units = 1.0f;

    if (target.value == 2 || target.value == 6 || target.value == 9)
        units = 100.0f;
    else if (target.value == 236)
        units = 1.0f / 12.0f;

    // A range of -48 to 48 turns 1 unit into 1/96 of the travel. The floor keeps an empty range
    // from dividing by zero.
    if (const auto* range = registry.find (target))
        units /= std::max (range->end - range->start, 0.000001f);

    return units;
}

float snapCoarsePitchLanding (TargetID target, float value) noexcept
{
    if (! isCoarsePitchTarget (target.index()))
        return value;

    // Tested before the clamp, which would turn an infinity into 48 or -48 and let a NaN through.
    if (! std::isfinite (value))
        return 0.0f;

    return std::round (clampTo (value, -48.0f, 48.0f));
}

bool isExponentialTarget (TargetID target) noexcept
{
    switch (target.value)
    {
        case 21: case 23: case 48: case 55: case 62: case 69: case 90: case 1718:
            return true;
        default:
            break;
    }

    if (isMicroGrainSlotTarget (target))
    {
        const auto parameter = getMicroGrainTargetParameter (target);
        return parameter == 5 || parameter == 8;
    }

    return false;
}

bool isSteppedTarget (TargetID target) noexcept
{
    return (target.value >= 80 && target.value <= 83) || target.value == 236;
}

float applyKnobRangeModulation (const juce::NormalisableRange<float>& range, float base, float modulation, float minimum,
                                float maximum) noexcept
{
    // Keeps the base exact: a trip through the curve and back could alter it, and would pull a
    // base outside the knob range into that range.
    if (modulation == 0.0f)
        return clampTo (base, minimum, maximum);

    const auto b = clampTo (base, range.start, range.end);
    const auto p = range.convertTo0to1 (b);
    // On a linear 0..100 range, base 30 with modulation 0.25 moves from 0.3 to 0.55 and gives 55;
    // modulation 0.8 stops at 1 and gives 100.
    auto v = range.convertFrom0to1 (clampTo (p + modulation, 0.0f, 1.0f));

    if (! std::isfinite (v))
        v = b;

    return clampTo (v, minimum, maximum);
}

float applyTargetModulation (TargetID target, float base, float modulation, float minimum, float maximum,
                             const KnobRangeRegistry& registry) noexcept
{
    if (! std::isfinite (base))
        base = minimum;
    if (! std::isfinite (modulation))
        modulation = 0.0f;

    if (const auto* range = registry.find (target))
        return applyKnobRangeModulation (*range, base, modulation, minimum, maximum);

    if (isExponentialTarget (target))
    {
        const auto octaves = static_cast<double> (modulation);
        // A base of 440 gives 880 for modulation 1 and 220 for -1. Stopping at 16 octaves holds
        // the factor between 1/65536 and 65536.
        const auto factor = octaves < -16.0 ? std::exp2 (-16.0) : std::exp2 (std::min (octaves, 16.0));
        const auto v = static_cast<double> (clampTo (base, minimum, maximum)) * factor;

        if (! std::isfinite (v))
            return modulation >= 0.0f ? maximum : minimum;

        return clampTo (static_cast<float> (v), minimum, maximum);
    }

    if (isSteppedTarget (target))
    {
        // The sum is rounded, not the modulation: 1 plus 0.5 gives 2, and 2 plus 0.5 stays 2. The
        // limits apply afterwards, so a fractional limit can still be returned.
        const auto v = roundHalfToEven (static_cast<double> (base) + static_cast<double> (modulation));
        return clampTo (static_cast<float> (v), minimum, maximum);
    }

    return clampTo (base + modulation, minimum, maximum);
}

void applyTargetModulationRun (TargetID target, float base, const float* modulations, float* out, int count, float minimum,
                               float maximum, const KnobRangeRegistry& registry) noexcept
{
    const auto* range = registry.find (target);
    if (range == nullptr)
    {
        for (int i = 0; i < count; ++i)
            out[i] = applyTargetModulation (target, base, modulations[i], minimum, maximum, registry);
        return;
    }

    // The knob-space rule with what depends on the base alone taken first.
    if (! std::isfinite (base))
        base = minimum;
    // Held to the limits only, while b is held to the knob range, so the two differ for a base
    // outside that range.
    const auto unmodulated = clampTo (base, minimum, maximum);
    const auto b = clampTo (base, range->start, range->end);
    const auto p = range->convertTo0to1 (b);

    for (int i = 0; i < count; ++i)
    {
        // Read before out[i] is written, which lets out be the same array as modulations.
        const auto modulation = modulations[i];
        // The single call replaces a non-finite modulation by 0 and returns the clamped base for
        // 0, so both cases share this branch.
        if (! std::isfinite (modulation) || modulation == 0.0f)
        {
            out[i] = unmodulated;
            continue;
        }

        auto v = range->convertFrom0to1 (clampTo (p + modulation, 0.0f, 1.0f));
        if (! std::isfinite (v))
            v = b;
        out[i] = clampTo (v, minimum, maximum);
    }
}

} // namespace marlume::modulation::target_modulation
