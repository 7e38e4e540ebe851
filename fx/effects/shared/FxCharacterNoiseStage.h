#pragma once

#include "common/SampleSanitiser.h"

#include <cstdint>

namespace marlume::fx
{
/**
    A faint analogue noise bed (optionally with a 60 Hz hum) added to an
    effect's wet signal, opened and closed by that signal's level.

    Per call: the character amount glides towards its target; an envelope of
    the reference level drives a smooth gate that opens between 0.00025 and
    0.025; while the gate is open three SplitMix64 draws make a left, a right
    and a shared white sample, which are coloured by a one-pole low-pass and
    a leaky difference and added at the type's level. A closed gate or mode 0
    draws nothing, so the stage repeats itself for the same seed and input.

    A plain record owned by value by one effect. The owner writes the
    configuration fields directly (see the field comments and prepare /
    reset below, which write them as the owning effects expect).

    Threads: the owner's audio thread; never allocates or fails.
*/
struct FxCharacterNoiseStage
{
    float lowPassLeft = 0.0f, lowPassRight = 0.0f;
    float previousWhiteLeft = 0.0f, previousWhiteRight = 0.0f;
    float differenceLeft = 0.0f, differenceRight = 0.0f; ///< within ±32
    std::uint64_t seed = 0;                              ///< salted; rngState returns to it on reset
    std::uint64_t rngState = 0;
    std::int32_t noiseType = 0;                      ///< 0..3; others are silent
    std::int32_t mode = 0;                           ///< 0 off, 1 gated, 2 always on while active
    double sampleRate = 48000.0;                     ///< 8000..384000
    double humPhase = 0.37;                          ///< radians
    double humIncrement = 0.0;                       ///< 2π · 60 / sampleRate
    float amountCurrent = 0.0f, amountTarget = 0.0f; ///< 0..1
    float amountCoefficient = 0.0f;
    float envelope = 0.0f; ///< 0..8
    float gate = 0.0f;     ///< 0..1
    float attackCoefficient = 0.0f, releaseCoefficient = 0.0f;
    float lowPassCoefficient = 0.0f;

    /** Message or audio thread of the owner: the preparation every owner
        does for a rate, with its salt, type, amount and release times and
        noise low-pass. Leaves mode and amountTarget as they are. */
    void prepare (double rate, std::uint64_t slotSeed, std::uint64_t salt, std::int32_t type,
                  double amountSeconds, double releaseSeconds, double lowPassHz) noexcept;

    /** Back to the start of the seed's sequence, silent filters and a closed gate. */
    void reset() noexcept;

    /** Adds one sample of noise to the pair in place; the references open the gate. */
    void processWetSample (float& left, float& right, float referenceLeft, float referenceRight, bool active) noexcept;

    /** Linear amplitude of a type at full amount and an open gate (0 for unknown types). */
    static float levelOf (std::int32_t type) noexcept;

    static constexpr std::uint64_t zeroSeedReplacement = 0xc3a59ac3f17e4b21ull;
    static constexpr float limit = dsp::SampleSanitiser::Limit::plus30dB;
};
} // namespace marlume::fx
