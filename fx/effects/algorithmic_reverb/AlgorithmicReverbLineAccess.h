#pragma once

#include "fx/effects/shared/ModulatedDelayLine.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace marlume::fx
{
/** A line length for delays up to `seconds`: ModulatedDelayLine's sizing
    (n = ceil (rate × seconds), N = 16 when n <= 10, else n + 6), rounded up
    to whole groups of eight frames, so that runs of four or eight frames
    written from the start meet the end of the ring exactly. */
inline int groupedLineLength (double sampleRate, double seconds) noexcept
{
    const auto wanted = std::ceil (std::max (1.0, sampleRate) * seconds);
    const auto n = std::isfinite (wanted) ? (int)std::clamp (wanted, -1.0, 1.0e8) : 0;
    const auto length = n <= 10 ? 16 : n + 6;
    return (length + 7) / 8 * 8;
}

/** The length of a line's circular store. */
inline int lineLength (const ModulatedDelayLine& line) noexcept
{
    return line.getSize();
}

/** The sample written `delay` frames ago, for a settled whole-sample delay
    (held to 1 … length − 6); 0 for a line too short to read.

    A whole delay puts the read at fraction 0, where the Lagrange weights are
    exactly (0, 1, 0, 0): the read is the stored sample itself, a plain load. */
inline float readWholeDelay (const ModulatedDelayLine& line, int delay) noexcept
{
    const auto size = line.getSize();
    if (size < 7)
        return 0.0f;
    return line.readWholeSample (std::min (std::max (delay, 1), size - 6));
}

/** The four interpolation taps of eight reads from rings of `length`
    samples (lines written all the way round): lane k's taps at
    data[k][index[k] − 1 … index[k] + 2] for an index within 0 … length − 1,
    each tap taken round the ring on its own (−1 is the last sample, length
    and length + 1 the first two), as the general read takes them where a
    read's taps straddle the ring's start. taps[j][k] is lane k's tap j. */
inline void loadWrappedTaps (const float* const* data, const std::int32_t* index, int length, float (&taps)[4][8]) noexcept
{
    for (std::size_t k = 0; k < 8; ++k)
        for (std::size_t j = 0; j < 4; ++j)
        {
            auto at = index[k] - 1 + (int)j;
            at = at < 0 ? at + length : (at >= length ? at - length : at);
            taps[j][k] = data[k][at];
        }
}
} // namespace marlume::fx
