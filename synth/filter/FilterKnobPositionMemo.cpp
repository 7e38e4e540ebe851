#include "synth/filter/FilterKnobPositionMemo.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace marlume::synth
{
namespace
{
float limit (float value, float low, float high) noexcept
{
    return std::min (std::max (value, low), high);
}
} // namespace

float FilterKnobPositionMemo::apply (const Range& range, float base, float modulation, float lo, float hi) noexcept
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
    {
        positionRange = &range;
        positionBaseBits = bits;
        position = range.convertTo0to1 (b);
    }

    const auto v = range.convertFrom0to1 (limit (position + modulation, 0.0f, 1.0f));
    return limit (std::isfinite (v) ? v : b, lo, hi);
}
} // namespace marlume::synth
