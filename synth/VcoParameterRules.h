#pragma once

#include "synth/SynthControlBlock.h"

namespace marlume::synth
{
/**
    The ranges a VCO keeps its parameter block in: integers limited to their
    range, floats limited likewise, a float that is not finite taking its
    default (0 for the pitch offsets, the pan and the phase).

    Any thread; no state.
*/
struct VcoParameterRules
{
    /** The block with every field in its range. */
    static VcoParameters limited (const VcoParameters& p) noexcept;

    static float limitedPan (float pan) noexcept;

    /** b is a with at most its pan changed (floats compared by their bits):
        when a is limited, so is b but for its pan. */
    static bool differsInPanAtMost (const VcoParameters& a, const VcoParameters& b) noexcept;
};
} // namespace marlume::synth
