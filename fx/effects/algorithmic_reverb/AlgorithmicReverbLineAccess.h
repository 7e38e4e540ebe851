#pragma once

#include "fx/effects/shared/ModulatedDelayLine.h"

#include <algorithm>

namespace marlume::fx
{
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
} // namespace marlume::fx
