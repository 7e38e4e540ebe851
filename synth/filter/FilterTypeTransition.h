#pragma once

#include "synth/filter/FilterTypes.h"

namespace marlume::synth
{
/**
    The voice filter's type state: the type its cores run, the type last
    requested, and the raised-cosine crossfade from a source type to a
    destination type. A crossfade lasts lround(seconds × rate) samples, at
    least 1: 0.1 s (single precision) when Comb or Formant takes part, else
    0.06 s; its progress climbs 0, 1/L, … (L − 1)/L, one step per sample.
    What the cores do when a crossfade starts or ends is the voice filter's.

    Threads: audio thread only, no allocation, no lock.
*/
class FilterTypeTransition
{
public:
    FilterType current = FilterType::lowPass24;     // the type the cores run
    FilterType requested = FilterType::lowPass24;   // becomes current once a running crossfade ends
    FilterType source = FilterType::lowPass24;      // of the crossfade (current while it runs)
    FilterType destination = FilterType::lowPass24; // of the crossfade
    float progress = 1.0f;
    int length = 0;
    int remaining = 0;
    bool active = false;

    /** Every type field at type, no crossfade. */
    void settle (FilterType type) noexcept;

    /** A crossfade from the current type to type at a rate. */
    void begin (FilterType type, double sampleRate) noexcept;

    /** One sample of a running crossfade: false while it runs on, true when
        it has reached its end (the caller then settles on the destination). */
    bool step() noexcept;

    /** The destination's weight: 0.5 − 0.5·cos(pi × min(progress, 1)), 0 for
        a negative or NaN progress; the source takes 1 − w. */
    static float weight (float progress) noexcept;
    float weight() const noexcept { return weight (progress); }

    /** The type a cutoff key is computed for: the destination while a
        crossfade runs. */
    FilterType keyType() const noexcept { return active ? destination : current; }
};
} // namespace marlume::synth
