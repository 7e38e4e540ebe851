#pragma once

#include "synth/filter/FilterMathCache.h"
#include "synth/filter/FilterTypes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

namespace marlume::synth
{
/**
    Where the voice filter's cutoffs may go. Every cutoff lies between 8 Hz and
    the ceiling C(r) = (0.455 − 0.055·r²) × rate (21,840 Hz at 48 kHz and
    r = 0, 19,200 at r = 1); Comb stops at 10 kHz, Formant at 20 kHz, LP 36 at
    the cutoff that keeps its poles below 0.455 × rate. LP 12 sits at 0.43496 ×
    and HP at 2.299 × the nominal cutoff at resonance 0, both on it from
    resonance 0.9.

    LP 36's limit costs an arctangent and depends on the resonance alone, and
    a moving cutoff asks for it several times per control step: the last two
    resonances (one per side) and their limits are remembered, as is the last
    ceiling; bit for bit what the computation gives.

    Threads: prepare on the message thread with audio stopped; everything else
    audio thread only, no allocation, no lock.
*/
class VoiceFilterCutoffLimits
{
public:
    /** The rate (a sanitised one) and the math cache; forgets every limit. */
    void prepare (double sampleRate, FilterMathCache* cache) noexcept;

    /** C(r) for a resonance (NaN as 0), never below 8 Hz. Asked for several
        times per sample with one resonance, so the last one is remembered. */
    float ceiling (float resonance) noexcept
    {
        const auto bits = std::bit_cast<std::uint32_t> (resonance);
        if (lastCeiling.valid && lastCeiling.resonanceBits == bits)
            return lastCeiling.value;
        const auto value = computeCeiling (resonance);
        lastCeiling = {bits, value, true};
        return value;
    }

    /** The highest effective cutoff of a type at a resonance. Asked for
        several times per control refresh, so inline but for LP 36's. */
    float maximum (FilterType type, float resonance) noexcept
    {
        const auto top = ceiling (resonance);
        switch (sanitiseFilterType (type))
        {
            case FilterType::comb:
                return std::min (top, 10000.0f);
            case FilterType::formant:
                return std::min (top, 20000.0f);
            case FilterType::lowPass36:
                return lowPass36Maximum (resonance, top);
            default:
                return top;
        }
    }

    /** A cutoff within 8 Hz and maximum (NaN gives the maximum). */
    static float within (float cutoff, float maximum) noexcept
    {
        return cutoff < 8.0f ? 8.0f : (cutoff < maximum ? cutoff : maximum);
    }

    /** The LP 12 / HP shift: 0.43496 × (HP: ÷) at resonance 0, none from 0.9. */
    static float compensated (FilterType type, float cutoff, float resonance) noexcept;

private:
    float computeCeiling (float resonance) const noexcept;
    /** LP 36's maximum, its limit remembered for the last two resonances. */
    float lowPass36Maximum (float resonance, float top) noexcept;
    float computeLowPass36Limit (float resonance) const noexcept;

    struct Remembered
    {
        std::uint32_t resonanceBits = 0;
        float value = 0.0f;
        bool valid = false;
    };

    double sampleRate = 44100.0;
    FilterMathCache* mathCache = nullptr;
    Remembered lastCeiling{};
    std::array<Remembered, 2> lowPass36{};
    std::size_t nextEntry = 0;
};
} // namespace marlume::synth
