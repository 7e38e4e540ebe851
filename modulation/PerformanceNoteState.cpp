/*
 * Turns note-ons into five source values that stay in place until the next accepted note. A
 * generator state and a note count carry over between notes, while key and velocity depend on the
 * current note and the maps alone.
 */
#include "modulation/PerformanceNoteState.h"

#include <algorithm>
#include <cmath>

namespace marlume::modulation
{

namespace
{
    // One unit above 2^-24 in single precision: (s >> 8) x this reaches
    // exactly 1.0 for the two largest 24-bit values.
    constexpr float randomScale = 5.960465e-8f;

    float mapPoint (const PerformanceSourceSettings::Map& map, int index) noexcept
    {
        const auto v = map[(size_t) index];
        return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : (float) index / 127.0f;
    }
} // namespace

void PerformanceNoteState::restart (std::uint32_t seed) noexcept
{
    lastSeed = seed;
    randomState = seed != 0 ? seed : fallbackSeed;
    noteCount = 0;
    values = {};
}

PerformanceNoteValues PerformanceNoteState::noteOn (const PerformanceSourceSettings& settings,
                                                    int note, float velocity) noexcept
{
    // The negated comparison also rejects a NaN velocity.
    if (note < 0 || note > 127 || ! (velocity > 0.0f) || ! std::isfinite (velocity))
        return values;

    if (settings.randomSeed != lastSeed)
    {
        // lastSeed keeps the raw setting, even 0, so a zero seed does not restart the generator at
        // each note. noteCount runs on.
        lastSeed = settings.randomSeed;
        randomState = lastSeed != 0 ? lastSeed : fallbackSeed;
    }

    // Xorshift would stay at 0 forever, hence fallbackSeed.
    auto s = randomState;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    randomState = s;

    values.random = (float) (s >> 8) * randomScale;
    values.alternate = (float) (noteCount % 2u);

    // At least 2, so the divisor below is never 0; length 4 gives 0, 1/3, 2/3, 1.
    const auto length = (std::uint64_t) std::min (settings.counterLength >= 3 ? settings.counterLength : 2, 16);
    values.counter = (float) (noteCount % length) / (float) (length - 1);

    values.key = mapPoint (settings.keyMap, note);

    // Velocity 0.5 gives c = 63.5, halfway between entries 63 and 64; at 1.0 both m and n are 127.
    const auto c = std::min (velocity, 1.0f) * 127.0f;
    const auto m = std::clamp ((int) c, 0, 127);
    const auto n = std::min (m + 1, 127);
    const auto pm = mapPoint (settings.velocityMap, m);
    const auto pn = mapPoint (settings.velocityMap, n);
    values.velocity = std::clamp (pm + (c - (float) m) * (pn - pm), 0.0f, 1.0f);

    ++noteCount;
    return values;
}

} // namespace marlume::modulation
