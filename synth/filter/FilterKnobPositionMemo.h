#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace marlume::synth
{
/**
    A filter knob's modulated value, in the knob's travel, for a base that
    seldom moves under a modulation that moves every sample (a vowel swept
    by an LFO): the knob position of the last base is kept, so a sample
    takes one conversion back from the travel instead of two. Each step is
    the one the modulation matrix's knob rule takes for a target with a
    registered range, in the same order: a non-finite base becomes lo, a
    non-finite modulation 0, an unmodulated base is limited to lo..hi, a
    modulated one to the range, moved along the travel (limited to 0..1),
    converted back (the limited base when that is not finite) and limited
    to lo..hi. A range is known by its address: one that is handed in must
    not change afterwards (the knob ranges of the modulation matrix never do).

    Threads: audio thread only; one per voice and knob. No allocation, no lock.
*/
class FilterKnobPositionMemo
{
public:
    using Range = juce::NormalisableRange<float>;

    /** The value of base moved by modulation along range's travel, limited to lo..hi. */
    float apply (const Range& range, float base, float modulation, float lo, float hi) noexcept;

private:
    const Range* positionRange = nullptr;
    std::uint32_t positionBaseBits = 0;
    float position = 0.0f;
};
} // namespace marlume::synth
