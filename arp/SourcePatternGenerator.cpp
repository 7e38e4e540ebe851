#include "arp/SourcePatternGenerator.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace marlume::arp
{
namespace
{
// Quarter-note beats per step for rate indices 0..7:
// 1/4, 1/8, 1/16, 1/32, 1/8T, 1/16T, 1/8D, 1/16D.
constexpr std::array<double, 8> beatsPerStep { 1.0, 0.5, 0.25, 0.125, 1.0 / 3.0, 1.0 / 6.0, 0.75, 0.375 };

// Bars for pattern lengths 0..3.
constexpr std::array<double, 4> barsPerPattern { 0.5, 1.0, 2.0, 4.0 };

constexpr std::uint32_t seedMask = 0xFFFFFFu;

// NaN goes to the bottom of the range; infinities clamp like any value.
float clampPercent (float value, float minimum, float maximum) noexcept
{
    return std::isnan (value) ? minimum : std::clamp (value, minimum, maximum);
}

bool isValidDenominator (std::int32_t denominator) noexcept
{
    switch (denominator)
    {
        case 1: case 2: case 4: case 8: case 16: case 32:
            return true;
        default:
            return false;
    }
}

// SplitMix64: a full-period 64-bit generator whose outputs are well mixed even
// for neighbouring seeds, which matters because users step through seeds one by one.
class PatternRandom
{
public:
    explicit PatternRandom (std::uint32_t seed) noexcept : state (seed) {}

    // Uniform in [0, 1), 53 bits.
    double nextUnit() noexcept
    {
        state += 0x9E3779B97F4A7C15ull;
        auto z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return static_cast<double> (z >> 11) * 0x1.0p-53;
    }

private:
    std::uint64_t state;
};
} // namespace

SourcePatternSettings SourcePatternGenerator::sanitise (SourcePatternSettings settings) noexcept
{
    settings.rate = std::clamp (settings.rate, 0, 7);
    settings.density = clampPercent (settings.density, 0.0f, 100.0f);
    settings.gate = clampPercent (settings.gate, 5.0f, 200.0f);
    settings.octaveRange = std::clamp (settings.octaveRange, 1, 4);
    settings.scatter = clampPercent (settings.scatter, 0.0f, 100.0f);
    settings.patternLength = std::clamp (settings.patternLength, 0, 3);
    settings.timeSignatureNumerator = std::clamp (settings.timeSignatureNumerator, 1, 32);

    if (! isValidDenominator (settings.timeSignatureDenominator))
        settings.timeSignatureDenominator = 4;

    settings.seed &= seedMask;
    return settings;
}

SourcePatternSnapshot SourcePatternGenerator::generate (const SourcePatternSettings& requested) noexcept
{
    SourcePatternSnapshot pattern;
    const auto settings = sanitise (requested);
    pattern.settings = settings;
    pattern.stepLengthBeats = beatsPerStep[(std::size_t) settings.rate];
    pattern.gateFraction = settings.gate * 0.01f;

    const auto beatsPerBar = 4.0 * settings.timeSignatureNumerator / settings.timeSignatureDenominator;
    const auto patternBeats = barsPerPattern[(std::size_t) settings.patternLength] * beatsPerBar;

    // The small margin keeps triplet divisions (12 steps of 1/3 beat) from
    // losing their last step to rounding.
    const auto fittingSteps = std::floor (patternBeats / pattern.stepLengthBeats + 1.0e-9);
    pattern.stepCount = static_cast<std::int32_t> (std::clamp (fittingSteps, 1.0, (double) SourcePatternSnapshot::maximumSteps));

    const auto playProbability = settings.density * 0.01;
    const auto scatterProbability = settings.scatter * 0.01;
    PatternRandom random (settings.seed);

    for (std::int32_t i = 0; i < pattern.stepCount; ++i)
    {
        const auto playDraw = random.nextUnit();
        const auto scatterDraw = random.nextUnit();
        const auto octaveDraw = random.nextUnit();

        auto& step = pattern.steps[(std::size_t) i];
        step.active = playDraw < playProbability;

        const auto octave = scatterDraw < scatterProbability
                                ? static_cast<std::int32_t> (octaveDraw * settings.octaveRange)
                                : i % settings.octaveRange;
        step.octave = static_cast<std::int8_t> (std::min (octave, settings.octaveRange - 1));
    }

    return pattern;
}
} // namespace marlume::arp
