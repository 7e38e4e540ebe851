#pragma once

namespace marlume::synth
{
/** The weight curve of the oscillators' fades: x² (3 − 2x), flat at both ends. */
struct SmoothstepFade
{
    static float weight (float x) noexcept { return x * x * (3.0f - 2.0f * x); }

    /** The weight of the side faded in when remaining of length steps are left. */
    static float weightAt (int remaining, int length) noexcept { return weight (1.0f - (float) remaining / (float) length); }
};
} // namespace marlume::synth
