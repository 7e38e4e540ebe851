#pragma once

#include "common/LinearRamp.h"
#include "fx/effects/micro_grain/MicroGrainStereoFrame.h"

#include <array>

namespace marlume::fx
{
/**
    The micro-grain effect's dry/wet mixer: an equal-power law over a 15 ms
    mix ramp, a DC blocker on the wet signal, a dry duck that follows the
    glitch engine's dry gain in proportion to the mix, and a soft limit above
    4. Bypassed, it passes the dry signal, sanitised and unlimited.

    Threads: prepare on the message thread, the rest on the audio thread.
*/
class MicroGrainOutputMixer
{
public:
    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    /** Mix 0..1 (non-finite 0.5) over 15 ms. */
    void setMix (float mix) noexcept;

    MicroGrainStereoFrame processSample (MicroGrainStereoFrame dry, MicroGrainStereoFrame wet, float dryGain, bool bypassed) noexcept;

private:
    dsp::LinearRamp mix;
    std::array<float, 2> previousWet{};
    std::array<float, 2> dcState{};
    float pairMix = -1.0f; ///< the mix of the cached pair (none yet)
    float pairCos = 1.0f, pairSin = 0.0f;
};
} // namespace marlume::fx
