/*
 * Builds a pattern's rhythm in three passes: size the step grid, mark the steps that sound, then
 * turn the marks into events. Rotation and velocity variation come from separate streams of one
 * seed, so equal settings give equal patterns. Events are written in step order, which keeps their
 * starts ascending and fixes which random draw each one gets.
 */
#include "arp/RhythmPatternGenerator.h"

#include "arp/SeededRandom.h"
#include "arp/SourcePatternGenerator.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace marlume::arp
{
namespace
{
constexpr std::uint32_t rhythmStreamTag = 0x72687974u;     // "rhyt"
constexpr std::uint32_t expressionStreamTag = 0x65787072u; // "expr"

constexpr float gridTolerance = 1.0e-7f;

bool isOnGrid (float t, float grid) noexcept
{
    return std::abs (t - std::round (t / grid) * grid) <= gridTolerance;
}

// Bar lines at full velocity; elsewhere 0.78 plus an accent for beats and
// half beats plus up to +-0.04 of seeded variation.
float accentedVelocity (double startBeat, float barBeats, SeededRandom& expression) noexcept
{
    const auto t = (float)startBeat;

    // Returns before any draw, so an event on a bar line does not advance the expression stream.
    if (isOnGrid (t, barBeats))
        return 1.0f;

    // Before variation this gives 0.915 on beats, 0.87 on half beats and 0.825 elsewhere.
    const auto weight = isOnGrid (t, 1.0f) ? 0.75f : (isOnGrid (t, 0.5f) ? 0.5f : 0.25f);

    const auto variation = expression.nextUnit();
    expression.next(); // The second draw is part of the stream's rhythm, unused.

    return std::clamp (0.78f + 0.18f * weight + 0.04f * (2.0f * variation - 1.0f), 0.70f, 1.00f);
}
} // namespace

SourcePatternSnapshot RhythmPatternGenerator::generate (const SourcePatternSettings& requested) noexcept
{
    const auto settings = SourcePatternGenerator::sanitise (requested);

    SourcePatternSnapshot pattern;
    pattern.stepBeats = SourcePatternGenerator::getRateBeats (settings.rateIndex);
    pattern.lengthBeats = SourcePatternGenerator::getPatternLengthBeats (settings.patternLengthIndex,
                                                                         settings.timeSignatureNumerator,
                                                                         settings.timeSignatureDenominator);
    pattern.seed = settings.seed;
    pattern.settings = settings;

    // The margin keeps a step that fits exactly (12 triplet steps in a bar)
    // from becoming one more.
    const auto steps = std::ceil (pattern.lengthBeats / pattern.stepBeats - 1.0e-9);
    // At least one step, and never more than the event array can hold.
    pattern.stepCount = (std::int32_t)std::clamp (steps, 1.0, (double)SourcePatternSnapshot::maximumEvents);

    // Density is a percentage, rounded to the nearest hit: 30 of 16 steps is 4.8, so 5. With no
    // hits the pattern keeps its length and step count but has no events.
    const auto hits = (std::int32_t)std::floor ((double)settings.density * pattern.stepCount * 0.01 + 0.5);
    if (hits <= 0)
        return pattern;

    std::array<bool, SourcePatternSnapshot::maximumEvents> marked{};

    if (hits >= pattern.stepCount)
    {
        std::fill (marked.begin(), marked.begin() + pattern.stepCount, true);
    }
    else
    {
        const auto stepCount = (std::uint32_t)pattern.stepCount;
        const auto rotation = SeededRandom::step (SeededRandom::streamSeed (settings.seed, rhythmStreamTag)) % stepCount;

        // Bresenham: the first step marked is the rotation itself.
        auto accumulator = pattern.stepCount - hits;
        // Every step adds hits, and reaching stepCount marks a step and subtracts it. With 8 steps
        // and 3 hits the accumulator starts at 5 and marks i = 0, 3 and 6, exactly 3 marks.
        for (std::uint32_t i = 0; i < stepCount; ++i)
        {
            accumulator += hits;
            if (accumulator >= pattern.stepCount)
            {
                marked[(rotation + i) % stepCount] = true;
                accumulator -= pattern.stepCount;
            }
        }
    }

    SeededRandom expression (SeededRandom::streamSeed (settings.seed, expressionStreamTag));
    const auto barBeats = 4.0f * (float)settings.timeSignatureNumerator / (float)settings.timeSignatureDenominator;
    // The gate is a percentage of one step: 50 on a 0.25-beat step lasts 0.125 beats.
    const auto lengthBeats = (double)settings.gate * pattern.stepBeats * 0.01;

    for (std::int32_t j = 0; j < pattern.stepCount; ++j)
    {
        if (!marked[(std::size_t)j])
            continue;

        // At most stepCount events are added, so the index stays within the array.
        auto& event = pattern.events[(std::size_t)pattern.eventCount++];
        event.startBeat = j * pattern.stepBeats;
        event.lengthBeats = lengthBeats;
        event.octaveOffset = 0;
        event.velocity = accentedVelocity (event.startBeat, barBeats, expression);
        event.probability = 1.0f;
    }

    return pattern;
}
} // namespace marlume::arp
