/*
 * Refills the memo on a miss; base arrives already limited to the range.
 */
#include "synth/filter/FilterKnobPositionMemo.h"

namespace marlume::synth
{
void FilterKnobPositionMemo::takePosition (const Range& range, float base, std::uint32_t bits) noexcept
{
    positionRange = &range;
    positionBaseBits = bits;
    position = range.convertTo0to1 (base);
}
} // namespace marlume::synth
