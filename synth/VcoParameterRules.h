#pragma once

#include "common/SampleSanitiser.h"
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

    static float limitedPan (float pan) noexcept { return dsp::SampleSanitiser::clampedOr (pan, -1.0f, 1.0f, 0.0f); }
};
} // namespace marlume::synth
