#pragma once

#include "common/SampleSanitiser.h"
#include "synth/SynthControlBlock.h"

#include <bit>
#include <cstdint>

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

    /** b is a with at most its pan changed (floats compared by their bits):
        when a is limited, so is b but for its pan. Inline: a modulated pan
        asks it every sample. */
    static bool differsInPanAtMost (const VcoParameters& a, const VcoParameters& b) noexcept
    {
        const auto same = [] (float x, float y) { return std::bit_cast<std::uint32_t> (x) == std::bit_cast<std::uint32_t> (y); };
        return a.wavetable == b.wavetable && a.discreteSource == b.discreteSource && same (a.wavePosition, b.wavePosition)
            && same (a.coarse, b.coarse) && same (a.fine, b.fine) && same (a.level, b.level) && same (a.phase, b.phase)
            && a.randomPhase == b.randomPhase && same (a.drift, b.drift) && same (a.frequencyAmount, b.frequencyAmount)
            && a.unisonVoices == b.unisonVoices && same (a.unisonDetune, b.unisonDetune) && same (a.unisonSpread, b.unisonSpread)
            && same (a.unisonBlend, b.unisonBlend) && a.sampleSource == b.sampleSource;
    }
};
} // namespace marlume::synth
