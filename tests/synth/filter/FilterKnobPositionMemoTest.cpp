#include "synth/filter/FilterKnobPositionMemo.h"

#include "modulation/TargetModulation.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace
{
using marlume::synth::FilterKnobPositionMemo;
namespace modulation = marlume::modulation;

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

juce::NormalisableRange<float> skewedFrom (float skew, bool symmetric)
{
    juce::NormalisableRange<float> range (-2.0f, 6.0f);
    range.skew = skew;
    range.symmetricSkew = symmetric;
    return range;
}
} // namespace

// Against the matrix's knob rule for the same range, bit for bit, on a run
// of samples whose base holds, moves, returns, turns non-finite, -0 or out
// of the range, and whose modulation sweeps past both ends of the travel,
// is 0 or is not finite; for the vowel's linear range, skewed ranges and a
// range that converts through functions of its own.
TEST (FilterKnobPositionMemo, GivesTheKnobRuleOfItsRange)
{
    std::vector<std::pair<const char*, juce::NormalisableRange<float>>> ranges{
        {"vowel", juce::NormalisableRange<float> (0.0f, 4.0f, 0.0001f)},
        {"skewed", skewedFrom (0.4f, false)},
        {"symmetric", skewedFrom (2.5f, true)},
        {"functions", juce::NormalisableRange<float> (
                          1.0f, 9.0f, [] (float s, float e, float p) { return s + (e - s) * p * p; },
                          [] (float s, float e, float v) { return std::sqrt ((v - s) / (e - s)); })},
    };
    const std::vector<float> bases{1.2f, 1.2f, 0.5f, 1.2f, -0.0f, 0.0f, 7.5f, -3.0f, notANumber, infinity, 3.999f, 1.2f};
    const std::vector<float> modulations{0.0f, 0.3f, -0.3f, 0.0137f, 0.9f, -1.5f, 2.0f, -0.0f, notANumber, -infinity, 1.0e-7f};

    for (const auto& [name, range] : ranges)
    {
        SCOPED_TRACE (name);
        modulation::KnobRangeRegistry registry;
        const modulation::TargetID target (903);
        registry.registerRange (target, range);
        const auto* registered = registry.find (target);
        ASSERT_NE (registered, nullptr);

        FilterKnobPositionMemo memo;
        for (const auto base : bases)
            for (const auto m : modulations)
                for (const auto& [lo, hi] : {std::pair{0.0f, 4.0f}, std::pair{0.5f, 2.0f}})
                {
                    const auto expected = modulation::target_modulation::applyTargetModulation (target, base, m, lo, hi, registry);
                    const auto got = memo.apply (*registered, base, m, lo, hi);
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (got), std::bit_cast<std::uint32_t> (expected))
                        << "base " << base << " modulation " << m << " limits " << lo << ".." << hi;
                }
    }
}
