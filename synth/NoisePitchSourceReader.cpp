/*
 * Plays a looped noise type from the bank at a given ratio. With jumps enabled, a second read
 * position fades in before each jump and then takes over. Seeding through reset makes the sequence
 * of positions repeatable.
 */
#include "synth/NoisePitchSourceReader.h"

#include "synth/NoisePitchSourceBank.h"

#include <cmath>

namespace marlume::synth
{
namespace
{
constexpr double loopLength = NoisePitchSourceBank::loopLength;

std::uint32_t nextLcg (std::uint32_t x) noexcept
{
    return x * 1664525u + 1013904223u;
}

double randomPosition (std::uint32_t x) noexcept
{
    // Drops the low 8 bits, which repeat soonest in a power-of-two generator; the 17 kept span 0
    // to 131,071, the loop's indices.
    return (double)((x >> 8) & 0x1FFFFu);
}

void advance (double& position, double ratio) noexcept
{
    position += ratio;
    // One subtraction is enough only while ratio stays below the loop length.
    if (position >= loopLength)
        position -= loopLength;
}
} // namespace

void NoisePitchSourceReader::reset (std::uint32_t x) noexcept
{
    if (x == 0)
        x = 1;

    const auto r1 = nextLcg (x);
    const auto r2 = nextLcg (r1);
    state = r2;
    position = randomPosition (r1);
    nextPosition = randomPosition (r2);
    sinceJump = 0.0;
}

float NoisePitchSourceReader::processWithMixGain (const NoisePitchSourceBank& bank, int type, int octave,
                                                  bool crossfadeJumps, double ratio, float blend, float gain) noexcept
{
    auto v = bank.read (type, octave, position, blend);

    if (!crossfadeJumps)
    {
        advance (position, ratio);
        return gain * v;
    }

    constexpr auto fadeStart = jumpInterval - jumpFadeLength;

    if (sinceJump >= fadeStart)
    {
        const auto next = bank.read (type, octave, nextPosition, blend);
        advance (nextPosition, ratio);
        const auto a = static_cast<float> ((sinceJump - fadeStart) / jumpFadeLength);
        // The divisor keeps the power of two uncorrelated reads level: about 0.707 at a = 0.5.
        v = ((1.0f - a) * v + a * next) / std::sqrt ((1.0f - a) * (1.0f - a) + a * a);
    }

    advance (position, ratio);
    sinceJump += ratio;

    if (sinceJump >= jumpInterval)
    {
        // nextPosition moved on during the fade, so the read continues unbroken.
        position = nextPosition;
        state = nextLcg (state);
        nextPosition = randomPosition (state);
        sinceJump = 0.0;
    }

    return gain * v;
}
} // namespace marlume::synth
