#pragma once

#include <cstdint>

namespace marlume::arp
{
/**
    What the generative arpeggiator's source pattern is made from. The DSP
    engine fills it once per block from parameters and modulation; the
    generator only ever sees it after SourcePatternGenerator::sanitise.

    Compared field by field (integers exactly, floats by ==, so a NaN never
    equals anything): equal settings give the same pattern.
*/
struct SourcePatternSettings
{
    std::int32_t rateIndex = 2;                 // rate index 0..7: 1/4, 1/8, 1/16, 1/32, 1/8T, 1/16T, 1/8D, 1/16D
    float density = 76.0f;                      // percent of steps that play, 0..100
    float gate = 200.0f;                        // note length in percent of a step, 5..200
    std::int32_t octaveRange = 3;               // 1..4 octaves
    float scatter = 70.0f;                      // percent of steps moved to a random octave, 0..100
    std::int32_t patternLengthIndex = 3;        // 0..3: 1/2, 1, 2 or 4 bars
    std::int32_t timeSignatureNumerator = 4;    // 1..32
    std::int32_t timeSignatureDenominator = 4;  // 1, 2, 4, 8, 16 or 32
    std::uint32_t seed = 5489;                  // 24 bits used

    friend bool operator== (const SourcePatternSettings&, const SourcePatternSettings&) = default;
};
} // namespace marlume::arp
