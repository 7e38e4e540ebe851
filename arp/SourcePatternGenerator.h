#pragma once

#include "arp/SourcePatternSettings.h"
#include "arp/SourcePatternSnapshot.h"

namespace marlume::arp
{
/**
    Makes the generative arpeggiator's source pattern from its settings.

    The pattern spans the pattern length in bars of the given time signature,
    cut into steps of the rate's note value. A seeded generator decides, step
    by step, whether the step plays (density) and whether it jumps to a random
    octave of the range (scatter); steps that do not jump climb through the
    octave range in order. Every step draws the same number of random values
    whatever the settings, so changing density or scatter keeps the other
    decisions of the same seed where they were.

    Both functions are pure, allocate nothing and take no lock: any thread,
    the audio thread included (the DSP engine regenerates the pattern there
    when its settings change).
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

    /** The pattern the settings define; equal settings give equal patterns.
        Expects sanitised settings and sanitises them again to be safe. */
    static SourcePatternSnapshot generate (const SourcePatternSettings& settings) noexcept;
};
} // namespace marlume::arp
