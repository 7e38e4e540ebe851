/*
 * Turns arpeggiator settings into a finished phrase whose neighbouring events lie in different
 * octaves. generate sanitises the settings, takes the events and step grid from
 * RhythmPatternGenerator, lets applyFillerRule adjust an event count that could not alternate,
 * then has assignOctaves pick the octaves. That order matters, because adding or dropping an event
 * changes which events are neighbours. The helpers edit one snapshot in place and rely on
 * sanitised settings. The octave stage seeds its own random stream on each call, so it carries no
 * state from one phrase to the next.
 */
#include "arp/SourcePatternGenerator.h"

#include "arp/RhythmPatternGenerator.h"
#include "arp/SeededRandom.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace marlume::arp
{
namespace
{
constexpr std::array<double, 8> rateBeats{1.0, 0.5, 0.25, 0.125, 1.0 / 3.0, 1.0 / 6.0, 0.75, 0.375};
constexpr std::array<double, 4> lengthInBars{0.5, 1.0, 2.0, 4.0};

constexpr std::uint32_t seedMask = 0xFFFFFFu;
constexpr std::uint32_t octaveStreamTag = 0x6F637461u; // "octa"
// Equals none of the octave choices, so passing it as previous or excluded forbids nothing.
constexpr int noOctave = INT_MIN;
constexpr float fillerVelocity = 0.9f;

// NaN goes to the bottom of the range; infinities clamp like any value.
float clampPercent (float value, float minimum, float maximum) noexcept
{
    // The NaN test has to come first: every comparison with NaN is false, so std::clamp would hand
    // it back unchanged.
    return std::isnan (value) ? minimum : std::clamp (value, minimum, maximum);
}

bool isValidDenominator (std::int32_t denominator) noexcept
{
    switch (denominator)
    {
        case 1:
        case 2:
        case 4:
        case 8:
        case 16:
        case 32:
            return true;
        default:
            return false;
    }
}

struct OctaveChoices
{
    // Entries from count on are zero, which is also a real octave, so loops must stop at count.
    std::array<int, 5> values{};
    int count = 0;
};

OctaveChoices octaveChoicesFor (int octaveRange) noexcept
{
    switch (octaveRange)
    {
        case 1:
            return {{0, 12}, 2};
        case 2:
            return {{-12, 0, 12}, 3};
        case 3:
            return {{-12, 0, 12, 24}, 4};
        default:
            return {{-24, -12, 0, 12, 24}, 5};
    }
}

// One octave offset other than previous and excluded, weighted towards the
// home octave by exp(-2 (1 - scatter) x octaves away).
int chooseWeightedOctave (SeededRandom& random, const OctaveChoices& choices, float scatter, int previous, int excluded) noexcept
{
    const auto allowed = [&] (int value)
    { return value != previous && value != excluded; };
    // Scatter 0 gives k = -2, so weights are 1 at home, about 0.135 one octave away and 0.018 two
    // away. Scatter 1 gives k = 0 and equal weights.
    const auto k = (1.0f - scatter) * -2.0f;

    std::array<float, 5> runningTotals{};
    auto total = 0.0f;
    for (int i = 0; i < choices.count; ++i)
    {
        const auto value = choices.values[(std::size_t)i];
        if (allowed (value))
            total += std::exp ((float)std::abs (value) / 12.0f * k);
        // A forbidden value repeats the total before it and so has no share of the draw. With
        // choices -12, 0, 12, scatter 1 and previous 0, the totals are 1, 1, 2.
        runningTotals[(std::size_t)i] = total;
    }

    // Every allowed weight is at least exp(-4) for scatter in 0..1, so a zero total means that no
    // choice is allowed, and the first one is returned even though it is forbidden.
    if (!(total > 0.0f))
    {
        for (int i = 0; i < choices.count; ++i)
            if (allowed (choices.values[(std::size_t)i]))
                return choices.values[(std::size_t)i];
        return choices.values[0];
    }

    // With totals 1, 1, 2, a draw of 0.3 gives target 0.6 and picks -12; a draw of 0.7 gives 1.4
    // and picks 12.
    const auto target = total * random.nextUnit();
    auto lastAllowed = choices.values[0];

    for (int i = 0; i < choices.count; ++i)
    {
        const auto value = choices.values[(std::size_t)i];
        // Skipping is needed as well as the zero weight: a forbidden first entry has total 0,
        // which a target of 0 would match.
        if (!allowed (value))
            continue;
        if (runningTotals[(std::size_t)i] >= target)
            return value;
        lastAllowed = value;
    }

    return lastAllowed;
}

// A phrase that alternates octaves needs at least two events, and with two
// octave choices an even count: add an event on the step farthest from the
// others, or, when every step is taken, drop the last.
void applyFillerRule (SourcePatternSnapshot& pattern, const SourcePatternSettings& settings) noexcept
{
    const auto count = pattern.eventCount;
    const auto needsFiller = count == 1 || (settings.octaveRange == 1 && count % 2 == 1);
    if (count == 0 || !needsFiller)
        return;

    // Past this check at least one step is free and the array has room for one more event, so
    // bestStep below always gets a real index.
    if (count >= pattern.stepCount || count >= SourcePatternSnapshot::maximumEvents)
    {
        // Resetting the dropped slot keeps unused entries at their defaults, which matters because
        // snapshot equality compares the whole array. On a one-step grid the only event goes and
        // the phrase becomes empty.
        pattern.events[(std::size_t)--pattern.eventCount] = SourceEvent{};
        return;
    }

    std::array<bool, SourcePatternSnapshot::maximumEvents> occupied{};
    for (int e = 0; e < count; ++e)
    {
        // Rounding absorbs floating-point error in starts built from steps such as 1/3 beat, where
        // truncation could land one step low.
        const auto step = std::llround (pattern.events[(std::size_t)e].startBeat / pattern.stepBeats);
        occupied[(std::size_t)std::clamp<long long> (step, 0, pattern.stepCount - 1)] = true;
    }

    auto bestStep = -1;
    auto bestDistance = -1;
    for (int i = 0; i < pattern.stepCount; ++i)
    {
        if (occupied[(std::size_t)i])
            continue;

        auto distance = INT_MAX;
        for (int j = 0; j < pattern.stepCount; ++j)
        {
            if (!occupied[(std::size_t)j])
                continue;
            const auto d = std::abs (i - j);
            // The phrase loops, so distance is measured both ways round. On 16 steps, 1 and 15 are
            // 2 apart, not 14.
            distance = std::min ({distance, d, pattern.stepCount - d});
        }

        // The strict comparison keeps the earliest step on a tie. A single hit on step 3 of 16
        // puts the filler on step 11, at distance 8.
        if (distance > bestDistance)
        {
            bestDistance = distance;
            bestStep = i;
        }
    }

    SourceEvent filler;
    filler.startBeat = bestStep * pattern.stepBeats;
    // Gate is a percentage of a step: 200 on a step of 0.25 beats gives 0.5 beats.
    filler.lengthBeats = (double)settings.gate * pattern.stepBeats * 0.01;
    filler.octaveOffset = 0;
    filler.velocity = fillerVelocity;
    filler.probability = 1.0f;

    // Inserting at the sorted position keeps starts ascending, and assignOctaves depends on this
    // because it treats array neighbours as neighbours in time.
    auto position = 0;
    while (position < count && pattern.events[(std::size_t)position].startBeat < filler.startBeat)
        ++position;

    // Shifting from the back copies each event before its slot is overwritten.
    for (int e = count; e > position; --e)
        pattern.events[(std::size_t)e] = pattern.events[(std::size_t)e - 1];

    pattern.events[(std::size_t)position] = filler;
    ++pattern.eventCount;
}

void assignOctaves (SourcePatternSnapshot& pattern, const SourcePatternSettings& settings) noexcept
{
    SeededRandom random (SeededRandom::streamSeed (settings.seed, octaveStreamTag));
    const auto choices = octaveChoicesFor (settings.octaveRange);
    const auto scatter = 0.01f * settings.scatter;

    auto previous = noOctave;
    for (int e = 0; e < pattern.eventCount; ++e)
    {
        auto& event = pattern.events[(std::size_t)e];
        // This also replaces the filler's provisional octave of 0. Only the previous event is
        // forbidden here; the seam is handled after the loop.
        event.octaveOffset = chooseWeightedOctave (random, choices, scatter, previous, noOctave);
        event.probability = 1.0f;
        previous = event.octaveOffset;
    }

    // The loop seam: the last event must differ from the first as well.
    const auto count = pattern.eventCount;
    if (count >= 2)
    {
        auto& last = pattern.events[(std::size_t)count - 1];
        // With offsets 0, 12, 0 the last event equals the first, so the redraw forbids 12 and 0
        // and leaves -12 or, in wider ranges, others. With only two choices nothing would be left,
        // but the even count from applyFillerRule makes them alternate and end on a different
        // octave.
        if (last.octaveOffset == pattern.events[0].octaveOffset)
            last.octaveOffset = chooseWeightedOctave (random, choices, scatter,
                                                      pattern.events[(std::size_t)count - 2].octaveOffset,
                                                      last.octaveOffset);
    }
}
} // namespace

SourcePatternSettings SourcePatternGenerator::sanitise (SourcePatternSettings settings) noexcept
{
    settings.rateIndex = std::clamp (settings.rateIndex, 0, 7);
    settings.density = clampPercent (settings.density, 0.0f, 100.0f);
    settings.gate = clampPercent (settings.gate, 5.0f, 200.0f);
    settings.octaveRange = std::clamp (settings.octaveRange, 1, 4);
    settings.scatter = clampPercent (settings.scatter, 0.0f, 100.0f);
    settings.patternLengthIndex = std::clamp (settings.patternLengthIndex, 0, 3);
    settings.timeSignatureNumerator = std::clamp (settings.timeSignatureNumerator, 1, 32);

    if (!isValidDenominator (settings.timeSignatureDenominator))
        settings.timeSignatureDenominator = 4;

    settings.seed &= seedMask;
    return settings;
}

double SourcePatternGenerator::getRateBeats (int rateIndex) noexcept
{
    return rateBeats[(std::size_t)std::clamp (rateIndex, 0, 7)];
}

double SourcePatternGenerator::getPatternLengthBeats (int lengthIndex, int numerator, int denominator) noexcept
{
    // For 7/8 and index 2 this is 4 x 7 / 8 x 2 = 7 beats. Raising the denominator to at least 1
    // prevents division by zero for callers that have not sanitised.
    return (4.0 * std::clamp (numerator, 1, 32)) / std::max (denominator, 1) * lengthInBars[(std::size_t)std::clamp (lengthIndex, 0, 3)];
}

SourcePatternSnapshot SourcePatternGenerator::generate (const SourcePatternSettings& requested) noexcept
{
    const auto settings = sanitise (requested);
    auto pattern = RhythmPatternGenerator::generate (settings);

    if (pattern.eventCount == 0)
        return pattern;

    applyFillerRule (pattern, settings);
    assignOctaves (pattern, settings);
    return pattern;
}
} // namespace marlume::arp
