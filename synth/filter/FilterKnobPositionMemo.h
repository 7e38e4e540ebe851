#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <bit>
#include <cmath>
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

    /** The value of base moved by modulation along range's travel, limited
        to lo..hi. Taken on every modulated sample, so inline. */
    float apply (const Range& range, float base, float modulation, float lo, float hi) noexcept
    {
        if (!std::isfinite (base))
            base = lo;
        if (!std::isfinite (modulation))
            modulation = 0.0f;
        if (modulation == 0.0f)
            return limit (base, lo, hi);

        const auto b = limit (base, range.start, range.end);
        // Keyed by the bits: -0 and +0 take positions of their own, as the conversion would.
        const auto bits = std::bit_cast<std::uint32_t> (b);
        if (positionRange != &range || positionBaseBits != bits)
            takePosition (range, b, bits);

        const auto v = range.convertFrom0to1 (limit (position + modulation, 0.0f, 1.0f));
        return limit (std::isfinite (v) ? v : b, lo, hi);
    }

    /** apply for each of count modulations with one base, into out: the
        base's steps taken once for all of them. True when a modulation was
        exactly 0 (callers that treat those apart look for them then). */
    bool applyRun (const Range& range, float base, const float* __restrict modulations, float* __restrict out, int count, float lo,
                   float hi) noexcept
    {
        if (!std::isfinite (base))
            base = lo;
        const auto unmodulated = limit (base, lo, hi);
        const auto b = limit (base, range.start, range.end);
        const auto bits = std::bit_cast<std::uint32_t> (b);
        if (positionRange != &range || positionBaseBits != bits)
            takePosition (range, b, bits);

        const auto from = position;
        bool zeros = false;
        for (int s = 0; s < count; ++s)
        {
            zeros = zeros || modulations[s] == 0.0f;
            const auto modulation = std::isfinite (modulations[s]) ? modulations[s] : 0.0f;
            if (modulation == 0.0f)
            {
                out[s] = unmodulated;
                continue;
            }
            const auto v = range.convertFrom0to1 (limit (from + modulation, 0.0f, 1.0f));
            out[s] = limit (std::isfinite (v) ? v : b, lo, hi);
        }
        return zeros;
    }

private:
    static float limit (float value, float low, float high) noexcept { return std::min (std::max (value, low), high); }
    void takePosition (const Range& range, float base, std::uint32_t bits) noexcept;

    const Range* positionRange = nullptr;
    std::uint32_t positionBaseBits = 0;
    float position = 0.0f;
};
} // namespace marlume::synth
