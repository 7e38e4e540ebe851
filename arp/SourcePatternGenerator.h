#pragma once

#include "arp/SourcePatternSettings.h"
#include "arp/SourcePatternSnapshot.h"

namespace marlume::arp
{
/**
    The generative arpeggiator's phrase, made from its settings.

    RhythmPatternGenerator lays the rhythm (an evenly spread, seeded rotation
    of the density's hits over the pattern's steps, with accented velocities);
    this generator then makes sure the phrase can alternate octaves (a single
    hit gets a filler on the step farthest from it; with a range of one octave
    the count is made even) and gives every event an octave so that no two
    neighbours share one, across the loop seam included. Scatter weighs the
    octaves: at 0 the home octave dominates, at 100 all are equally likely.

    Three independent random streams (rhythm, expression, octave) derive from
    the seed, so equal sanitised settings always give the same snapshot.

    Pure static functions: any thread, the audio thread included; bounded
    time (128 steps, 128 events, five octave choices), no allocation.
*/
class SourcePatternGenerator
{
public:
    /** Every field brought into its range: rate 0..7, density 0..100, gate
        5..200, octave range 1..4, scatter 0..100, pattern length 0..3,
        numerator 1..32, a denominator other than 1, 2, 4, 8, 16 or 32 becomes
        4, and the seed keeps its low 24 bits. A NaN percentage becomes the
        bottom of its range. */
    static SourcePatternSettings sanitise (SourcePatternSettings settings) noexcept;

    /** Step length in beats for rate indices 0..7 (1/4, 1/8, 1/16, 1/32, 1/8T,
        1/16T, 1/8D, 1/16D); the index is clamped. */
    static double getRateBeats (int rateIndex) noexcept;

    /** (4 x numerator / denominator) x {0.5, 1, 2, 4}[lengthIndex] beats. */
    static double getPatternLengthBeats (int lengthIndex, int numerator, int denominator) noexcept;

    /** The complete phrase; sanitises the settings itself. */
    static SourcePatternSnapshot generate (const SourcePatternSettings& settings) noexcept;
};
} // namespace marlume::arp
