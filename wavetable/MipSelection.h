#pragma once

#include "wavetable/WavetableAssetFormat.h"

#include <algorithm>
#include <cmath>

namespace marlume::wavetable
{
/**
    The mip level for a fundamental, shared by the built-in bank and the
    compiled user tables so that both switch levels at the same frequencies:
    the richest level whose harmonic limit stays within 45 % of the sample
    rate, fading into the next from 98.5 % of its highest usable frequency.
    Any thread; no allocation.
*/
struct MipSelection
{
    static constexpr int lastLevel = numMipLevels - 1;

    /** A sample rate that is not finite and positive counts as 44.1 kHz. */
    static double usableSampleRate (double sampleRate) noexcept
    {
        return std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : 44100.0;
    }

    /** t limited to 0 .. 1, then t^2 (3 - 2t). */
    static float smoothstep (double t) noexcept
    {
        t = std::clamp (t, 0.0, 1.0);
        return (float)(t * t * (3.0 - 2.0 * t));
    }

    double sampleRate = 44100.0;
    double f = 0.0;       // |frequency| limited to half the rate; 0 when not finite
    double limitHz = 0.0; // 0.45 x rate
    double maxHz = 0.0;   // highest fundamental the level may play
    double startHz = 0.0; // where the fade into the next level starts
    int lo = 0;           // lowest passing level, 0 .. 38 (38: none passes)
    int level = 0;        // lo limited to 0 .. 37

    MipSelection (double frequency, double rate) noexcept
        : sampleRate (usableSampleRate (rate))
    {
        f = std::isfinite (frequency) ? std::min (std::abs (frequency), sampleRate / 2.0) : 0.0;
        limitHz = 0.45 * sampleRate;

        int hi = numMipLevels;

        while (lo < hi)
        {
            const int mid = lo + (hi - lo) / 2;

            if (limitHz >= mipHarmonicLimits[(std::size_t)mid] * f)
                hi = mid;
            else
                lo = mid + 1;
        }

        level = std::clamp (lo, 0, lastLevel);
        maxHz = limitHz / mipHarmonicLimits[(std::size_t)level];
        startHz = 0.985 * maxHz;
    }

    bool blends() const noexcept { return lo <= lastLevel - 1 && f > startHz && maxHz > startHz; }
    float blend() const noexcept { return smoothstep ((f - startHz) / (maxHz - startHz)); }

    /** The band lowerHz < f <= upperHz over which an unblended view stays the
        same: from the previous level's top (-1 at level 0) to the fade start
        (1e308 at the last level). */
    double bandLow() const noexcept { return lo <= 0 ? -1.0 : limitHz / mipHarmonicLimits[(std::size_t)level - 1]; }
    double bandHigh() const noexcept { return lo > lastLevel - 1 ? 1e308 : startHz; }
};
} // namespace marlume::wavetable
